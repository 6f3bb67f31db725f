#include "core/export_name.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace qola::core {
namespace {

bool is_replaced(char32_t c) noexcept {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'/':
    case U'\\':
    case U'|':
    case U'?':
    case U'*':
      return true;
    default:
      return false;
  }
}

// Device names that Windows resolves in every folder, whatever the extension: a file named
// "con.txt" cannot be created there. Exports must be portable, so they are refused everywhere.
bool is_reserved_stem(std::string_view stem) noexcept {
  if (stem.size() == 3) {
    for (std::string_view device : {"con", "prn", "aux", "nul"}) {
      if (equals_ignoring_ascii_case(stem, device)) return true;
    }
    return false;
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    return starts_with_ignoring_ascii_case(stem, "com") ||
           starts_with_ignoring_ascii_case(stem, "lpt");
  }
  return false;
}

}  // namespace

std::string sanitize_export_name(std::string_view name) {
  // 1. The last piece. Both separators are ASCII, and no byte of a multi-byte UTF-8 sequence is
  //    ASCII, so searching bytes is searching characters.
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);

  // 2. and 3. Replace, and stop after 180 characters.
  std::string text;
  text.reserve(name.size() < 4 * kMaxExportNameCharacters ? name.size()
                                                          : 4 * kMaxExportNameCharacters);
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < name.size() && characters < kMaxExportNameCharacters;
       ++characters) {
    const Utf8Step step = decode_utf8_at(name, pos);
    if (is_replaced(step.scalar)) {
      text.push_back('_');
    } else if (step.well_formed) {
      text.append(name.data() + pos, step.length);
    } else {
      append_utf8(text, kReplacementCharacter);
    }
    pos += step.length;
  }

  // 4. and 5.
  if (text.empty()) return std::string(kDefaultExportName);
  const std::size_t last_kept = text.find_last_not_of(". ");
  if (last_kept == std::string::npos) return std::string(kDefaultExportName);
  text.erase(last_kept + 1);

  // 6. to 8.
  const std::string_view stem = std::string_view(text).substr(0, text.find('.'));
  if (is_reserved_stem(stem)) return "QOLA_" + text;
  return text;
}

std::string final_path_component_utf8(std::string_view path) {
  const std::size_t separator = path.rfind('/');
  const std::string_view last =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return {};
  return std::string(last);
}

}  // namespace qola::core
