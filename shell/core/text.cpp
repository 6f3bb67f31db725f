/*
 * Implements the out-of-line text helpers declared in text.hpp: ASCII lowering, whitespace
 * trimming, percent-decoding, and percent-encoding of single bytes and of code points through
 * their UTF-8 bytes.
 */
#include "core/text.hpp"

#include "core/utf8.hpp"

namespace qola::core {

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string_view trim_ascii_whitespace(std::string_view text) {
  const std::size_t start = text.find_first_not_of(kAsciiWhitespace);
  // Empty or all-whitespace input has no start, so the result is an empty view rather than a
  // substring of the input.
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(kAsciiWhitespace);
  return text.substr(start, end - start + 1);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two more bytes (i + 2 < size) that are both hex digits; otherwise it is copied
    // as is. For example, "a%2Fb" gives "a/b", while "100%" and "%zz" stay unchanged.
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

void percent_encode_byte(std::string& out, unsigned char byte) {
  out += '%';
  out += upper_hex_digit(byte >> 4);
  out += upper_hex_digit(byte);
}

void percent_encode_code_point(std::string& out, char32_t c) {
  std::string bytes;
  append_utf8(bytes, c);
  for (const char b : bytes) percent_encode_byte(out, static_cast<unsigned char>(b));
}

}  // namespace qola::core
