#pragma once

#include <cstddef>
#include <string_view>

namespace qola::core {

// ASCII letter case, for the places where a format says "in any case" of ASCII words only (HTML
// tag names, a document-type declaration, file extensions).
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` equals `lower_word` (given in lower case) in any ASCII letter case.
constexpr bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower_word[i]) return false;
  }
  return true;
}

}  // namespace qola::core
