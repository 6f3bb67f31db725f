/*
 * Implements the strict decoder and the padded encoder over one alphabet. The decoder checks
 * length and room first. It then decodes every group but the last in a tight loop and treats the
 * last group, the only place padding may sit, case by case. decode_base64_strict wraps it with a
 * buffer of its own. encode_base64 writes whole groups and then pads the remainder with its spare
 * bits zero, so the decoder accepts its output.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include "core/text.hpp"

namespace qola::core {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Symbol value for each byte; kNotInAlphabet (high bit set) for everything outside the alphabet,
// "=" included, so the hot loop needs one test per four symbols.
constexpr std::array<std::uint8_t, 256> kDecode = alphabet_positions(kAlphabet);

}  // namespace

std::optional<std::size_t> decode_base64_strict_into(std::string_view text,
                                                     std::span<std::uint8_t> out) noexcept {
  // When the length divides by four the capacity is exactly three bytes per group, so this room
  // check keeps every write below inside out.
  if (text.size() % 4 != 0 || out.size() < base64_decode_capacity(text.size())) {
    return std::nullopt;
  }
  // The last-group code reads four symbols, so the empty text must return before it.
  if (text.empty()) return 0;

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* const out_begin = out.data();
  std::uint8_t* dst = out_begin;

  // Every group but the last: four symbols, no padding allowed, three bytes out.
  const std::size_t full_groups = text.size() / 4 - 1;
  // Twelve characters give two groups here and one last group below.
  for (std::size_t group = 0; group < full_groups; ++group) {
    const std::uint32_t a = kDecode[in[0]];
    const std::uint32_t b = kDecode[in[1]];
    const std::uint32_t c = kDecode[in[2]];
    const std::uint32_t d = kDecode[in[3]];
    if (((a | b | c | d) & 0x80) != 0) return std::nullopt;
    // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5 and 46, which gives 0x4D616E and the
    // bytes 0x4D 0x61 0x6E.
    const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
    dst[0] = static_cast<std::uint8_t>(bits >> 16);
    dst[1] = static_cast<std::uint8_t>(bits >> 8);
    dst[2] = static_cast<std::uint8_t>(bits);
    in += 4;
    dst += 3;
  }

  // The last group: "xxxx", "xxx=" or "xx==".
  const std::uint32_t a = kDecode[in[0]];
  const std::uint32_t b = kDecode[in[1]];
  if (((a | b) & 0x80) != 0) return std::nullopt;
  if (in[3] == '=') {
    if (in[2] == '=') {
      // Example: "TQ==" gives (19 << 2) | (16 >> 4) = 77. "TR==" is refused because R (17) has a
      // low bit set.
      if ((b & 0x0F) != 0) return std::nullopt;  // spare bits of a one-byte group
      dst[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
      return static_cast<std::size_t>(dst - out_begin) + 1;
    }
    const std::uint32_t c = kDecode[in[2]];
    if ((c & 0x80) != 0 || (c & 0x03) != 0) return std::nullopt;  // spare bits of two bytes
    const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6);
    dst[0] = static_cast<std::uint8_t>(bits >> 16);
    dst[1] = static_cast<std::uint8_t>(bits >> 8);
    return static_cast<std::size_t>(dst - out_begin) + 2;
  }
  // A group like "xx=x" reaches this point and fails, because "=" decodes with the high bit set.
  const std::uint32_t c = kDecode[in[2]];
  const std::uint32_t d = kDecode[in[3]];
  if (((c | d) & 0x80) != 0) return std::nullopt;
  const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
  dst[0] = static_cast<std::uint8_t>(bits >> 16);
  dst[1] = static_cast<std::uint8_t>(bits >> 8);
  dst[2] = static_cast<std::uint8_t>(bits);
  return static_cast<std::size_t>(dst - out_begin) + 3;
}

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;  // before any allocation
  std::vector<std::uint8_t> bytes(base64_decode_capacity(text.size()));
  const std::optional<std::size_t> length = decode_base64_strict_into(text, bytes);
  if (!length) return std::nullopt;
  bytes.resize(*length);  // only ever shrinks: no reallocation
  return bytes;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Every started triple becomes four characters, so five bytes give (5 + 2) / 3 * 4 = 8.
  text.resize((bytes.size() + 2) / 3 * 4);
  char* dst = text.data();
  std::size_t pos = 0;
  for (; pos + 3 <= bytes.size(); pos += 3) {
    const std::uint32_t bits =
        (std::uint32_t{bytes[pos]} << 16) | (std::uint32_t{bytes[pos + 1]} << 8) | bytes[pos + 2];
    dst[0] = kAlphabet[bits >> 18];
    dst[1] = kAlphabet[(bits >> 12) & 0x3F];
    dst[2] = kAlphabet[(bits >> 6) & 0x3F];
    dst[3] = kAlphabet[bits & 0x3F];
    dst += 4;
  }
  const std::size_t rest = bytes.size() - pos;
  // The shifted-in zeros make the spare bits of the last symbol zero, as the strict decoder
  // requires of padded groups.
  if (rest == 1) {
    const std::uint32_t bits = std::uint32_t{bytes[pos]} << 16;
    dst[0] = kAlphabet[bits >> 18];
    dst[1] = kAlphabet[(bits >> 12) & 0x3F];
    dst[2] = '=';
    dst[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t bits =
        (std::uint32_t{bytes[pos]} << 16) | (std::uint32_t{bytes[pos + 1]} << 8);
    dst[0] = kAlphabet[bits >> 18];
    dst[1] = kAlphabet[(bits >> 12) & 0x3F];
    dst[2] = kAlphabet[(bits >> 6) & 0x3F];
    dst[3] = '=';
  }
  return text;
}

}  // namespace qola::core
