// UTF-8 checks and repair for texts that come from the page.
//
// The engine hands us JavaScript strings as UTF-8, but a JavaScript string may hold lone UTF-16
// surrogates, which the engine writes as the three-byte sequences ED A0..BF xx: not UTF-8 at all.
// Everything downstream (file names, URLs, answers) wants well-formed text, so such input is
// repaired the way browsers decode bytes: each maximal ill-formed subpart becomes one U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qola::core {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of decoding: the scalar value at a position and how many bytes it took. For an
// ill-formed sequence, `scalar` is U+FFFD and `length` covers the maximal ill-formed subpart
// (the longest prefix of a well-formed sequence, at least one byte), as the WHATWG Encoding
// Standard's UTF-8 decoder and the Unicode Standard's "best practice" both count them.
struct Utf8Step {
  char32_t scalar;
  std::uint32_t length;
  bool well_formed;
};

// Decodes the character that starts at `pos`. Precondition: pos < text.size().
Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) noexcept;

// Appends the UTF-8 form of a scalar value; a surrogate or a value beyond U+10FFFF is written as
// U+FFFD.
void append_utf8(std::string& out, char32_t scalar);

// The whole text as code points, each maximal ill-formed subpart read as one U+FFFD.
std::u32string decode_utf8(std::string_view text);

// The UTF-8 form of code points, as append_utf8 writes each.
std::string encode_utf8(std::u32string_view scalars);

// True when the whole text is well-formed UTF-8 (no overlong forms, no surrogates, nothing beyond
// U+10FFFF). Runs over whole exports (up to 358 MB of Base64), so ASCII is checked 32 bytes at a
// time.
bool is_valid_utf8(std::string_view text) noexcept;

// The text with every maximal ill-formed subpart replaced by U+FFFD; well-formed runs are copied
// unchanged. A well-formed text comes back as an equal copy, so callers that want to avoid the copy
// test is_valid_utf8 first.
std::string to_well_formed_utf8(std::string_view text);

// How many UTF-16 code units the text takes in JavaScript: one for each code point, two for each
// beyond U+FFFF. Precondition: `text` is well-formed.
constexpr std::size_t utf16_length(std::string_view text) noexcept {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // every lead byte starts a code point
    if (byte >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

}  // namespace qola::core
