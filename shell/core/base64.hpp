// Strict Base64 (RFC 4648, standard alphabet, canonical padding).
//
// An export reaches us as one Base64 text. GLib's decoder skips characters it does not know,
// so a damaged text would silently become a different file; this decoder accepts exactly the
// canonical encoding of some byte string and nothing else:
//   - only "A"-"Z", "a"-"z", "0"-"9", "+" and "/", and "=" as padding;
//   - a length that is a multiple of four;
//   - "=" only as the last one or two characters, exactly as an encoder writes it;
//   - the spare low bits of the last symbol before the padding must be zero;
//   - the empty text is valid and stands for no bytes.
// Whitespace, line breaks and the URL-safe "-" and "_" make a text invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core {

// Bytes a decode of a text of `text_length` characters may need: three for every four characters
// or part of four. The decoded length is at most this and at least this minus two.
constexpr std::size_t base64_decode_capacity(std::size_t text_length) noexcept {
  return text_length / 4 * 3 + (text_length % 4 != 0 ? 3 : 0);
}

// Decodes `text` into `out`, which must hold at least base64_decode_capacity(text.size()) bytes.
// Answers the decoded length, or no value when the text is not canonical Base64 or `out` is too
// small (then the contents of `out` are unspecified).
std::optional<std::size_t> decode_base64_strict_into(std::string_view text,
                                                     std::span<std::uint8_t> out) noexcept;

// Decodes `text` into a new buffer: sized once, zero-filled, to base64_decode_capacity bytes and
// cut down to the decoded length, never regrown. No value when the text is not canonical Base64.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// The canonical, padded standard Base64 text of `bytes`.
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace qola::core
