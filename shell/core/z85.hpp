// Z85, ZeroMQ's Base-85 encoding (ZeroMQ RFC 32): every four bytes, read as one big-endian
// 32-bit number, become five characters of a printable alphabet that needs no escaping in
// JavaScript string literals. The host carries its 16-byte invoke key as 20 such characters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core {

// The Z85 text of `bytes`, or no value when their length is not a multiple of four (Z85 has no
// padding). The empty input gives the empty text.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

// The bytes of a Z85 text, or no value when its length is not a multiple of five, it holds a
// character outside the alphabet, or a group of five stands for a number above 2^32 - 1.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace qola::core
