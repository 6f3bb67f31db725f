/*
 * Checks, repairs and converts UTF-8. decode_utf8_at reads one scalar value, narrowing the allowed
 * range of the second byte by lead byte, and for bad input reports how many bytes the ill-formed
 * subpart covers. well_formed_prefix skips ASCII a machine word at a time and hands each non-ASCII
 * byte to decode_utf8_at. is_valid_utf8 and to_well_formed_utf8 build on that prefix scan; the
 * latter copies good runs and writes one U+FFFD per bad subpart. append_utf8 and encode_utf8 go
 * the other way.
 */
#include "core/utf8.hpp"

#include <cstring>

namespace qola::core {
namespace {

// Top bit of each of eight bytes: a word ANDed with this is zero only when all eight bytes are
// ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// memcpy allows unaligned reads without breaking aliasing rules; byte order is irrelevant because
// only the high bits of all bytes are tested together.
inline std::uint64_t load64(const char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Length of the longest well-formed prefix of `text`, that is the position of its first
// ill-formed sequence, or text.size() when there is none.
std::size_t well_formed_prefix(std::string_view text) noexcept {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    // Skip ASCII in blocks: one OR and one test per 32 bytes.
    while (pos + 32 <= size) {
      // The OR has a high bit set when any of the 32 bytes does; on a hit the 8-byte loop below
      // narrows it down.
      const std::uint64_t any = load64(data + pos) | load64(data + pos + 8) |
                                load64(data + pos + 16) | load64(data + pos + 24);
      if ((any & kHighBits) != 0) break;
      pos += 32;
    }
    while (pos + 8 <= size && (load64(data + pos) & kHighBits) == 0) pos += 8;
    if (pos >= size) break;
    // A word with a high bit may still begin with ASCII bytes, and the tail under eight bytes is
    // never tested by the word loops, so bytes are stepped one at a time here.
    if (static_cast<unsigned char>(data[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Utf8Step step = decode_utf8_at(text, pos);
    // The answer is the offset of the first byte of the bad sequence.
    if (!step.well_formed) return pos;
    pos += step.length;
  }
  return size;
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) noexcept {
  // No bounds check: callers must keep pos < text.size().
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1, true};

  // The allowed range of the second byte depends on the lead byte: that is what rules out
  // overlong forms (E0, F0), surrogates (ED) and values beyond U+10FFFF (F4).
  std::uint32_t trailing;
  char32_t scalar;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are excluded because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    scalar = lead & 0x0F;
    // E0 80 80 would be an overlong encoding of U+0000; requiring A0..BF after E0 rejects it at
    // the second byte.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};  // a continuation byte, C0, C1 or F5..FF
  }

  std::uint32_t length = 1;
  for (std::uint32_t i = 0; i < trailing; ++i) {
    // A truncated sequence counts the lead and the trailing bytes read so far: "E2 82" at the end
    // gives length 2.
    if (pos + length >= text.size()) return {kReplacementCharacter, length, false};
    const auto byte = static_cast<unsigned char>(text[pos + length]);
    // ED A0 80, a surrogate, fails here with length 1; A0 and 80 then each fail as continuation
    // bytes, so it becomes three U+FFFD.
    if (byte < low || byte > high) return {kReplacementCharacter, length, false};
    // Only the first trailing byte has a narrowed range.
    low = 0x80;
    high = 0xBF;
    scalar = (scalar << 6) | (byte & 0x3F);
    ++length;
  }
  return {scalar, length, true};
}

void append_utf8(std::string& out, char32_t scalar) {
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = kReplacementCharacter;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    // U+00E9: 0xC0 | 0x03 = C3 and 0x80 | 0x29 = A9, giving C3 A9.
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_at(text, pos);
    out += step.scalar;
    pos += step.length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (const char32_t scalar : scalars) append_utf8(out, scalar);
  return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
  return well_formed_prefix(text) == text.size();
}

std::string to_well_formed_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t good = well_formed_prefix(text);
    out.append(text.data(), good);
    if (good == text.size()) break;
    const Utf8Step bad = decode_utf8_at(text, good);
    append_utf8(out, kReplacementCharacter);
    // Skips the good run and the ill-formed subpart, whose length is at least one, so the loop
    // always advances.
    text.remove_prefix(good + bad.length);
  }
  return out;
}

}  // namespace qola::core
