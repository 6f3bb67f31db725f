/*
 * Converts between bytes and base-85 text: each four bytes form a big-endian 32-bit value written
 * as five digits from kAlphabet, and decoding reverses this. Inputs whose length is not a multiple
 * of four bytes or five characters fail instead of being padded.
 */
#include "core/z85.hpp"

#include <array>

#include "core/text.hpp"

namespace qola::core {
namespace {

constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
constexpr std::array<std::uint8_t, 256> kDecode = alphabet_positions(kAlphabet);

}  // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t pos = 0; pos < bytes.size(); pos += 4) {
    // Bytes 00 00 00 01 give value 1, which encodes as "00001".
    std::uint32_t value = (std::uint32_t{bytes[pos]} << 24) |
                          (std::uint32_t{bytes[pos + 1]} << 16) |
                          (std::uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
    char group[5];
    // Filling from the end puts the most significant digit first.
    for (int i = 4; i >= 0; --i) {
      group[i] = kAlphabet[value % 85];
      value /= 85;
    }
    text.append(group, 5);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 5 * 4);
  for (std::size_t pos = 0; pos < text.size(); pos += 5) {
    std::uint64_t value = 0;  // 85^5 - 1 exceeds 32 bits: check the sum, not wrap it
    for (std::size_t i = 0; i < 5; ++i) {
      const std::uint8_t digit = kDecode[static_cast<unsigned char>(text[pos + i])];
      // Any digit equal to kNotInAlphabet fails the whole decode.
      if (digit == kNotInAlphabet) return std::nullopt;
      value = value * 85 + digit;
    }
    // Five copies of the last alphabet character give 85^5 - 1 = 4437053124, above 0xFFFFFFFF, so
    // that group fails.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(value >> 24));
    bytes.push_back(static_cast<std::uint8_t>(value >> 16));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

}  // namespace qola::core
