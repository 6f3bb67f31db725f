// ASCII character classes and letter case, hexadecimal digits and percent-encoding: the small text
// rules that URLs, HTML and file names share. The formats that use them define them on ASCII only,
// so none of these depends on a locale.
//
// The classes take a byte (char) or a code point (char32_t): a byte from 0x80 up, like any code
// point beyond ASCII, belongs to no class and keeps its case. UTF-8 lives in utf8.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qola::core {

constexpr bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The whitespace of HTML and of the WHATWG standards: tab, line feed, form feed, carriage return
// and space (no vertical tab).
constexpr bool is_ascii_whitespace(char32_t c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
constexpr char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// The same on bytes. A plain char may be signed, so it is read as its unsigned byte first.
constexpr char32_t byte_value(char c) {
  return static_cast<unsigned char>(c);
}
constexpr bool is_ascii_alpha(char c) {
  return is_ascii_alpha(byte_value(c));
}
constexpr bool is_ascii_digit(char c) {
  return is_ascii_digit(byte_value(c));
}
constexpr bool is_ascii_hex_digit(char c) {
  return is_ascii_hex_digit(byte_value(c));
}
constexpr bool is_ascii_whitespace(char c) {
  return is_ascii_whitespace(byte_value(c));
}
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The ASCII whitespace above as a set, for find_first_not_of and friends.
inline constexpr std::string_view kAsciiWhitespace = "\t\n\f\r ";

// Whether the two texts are equal once ASCII letters are folded to one case; other bytes must
// match exactly.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Whether `text` begins with `prefix` in any ASCII letter case.
constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

// The text with its ASCII letters in lower case and every other byte unchanged.
std::string to_ascii_lower(std::string_view text);

// The text without leading and trailing ASCII whitespace.
std::string_view trim_ascii_whitespace(std::string_view text);

// The value of a hexadecimal digit in either case, or -1 for anything else.
constexpr int hex_digit_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}
constexpr int hex_digit_value(char c) {
  return hex_digit_value(byte_value(c));
}

// The digit for a value 0..15 (only the low four bits count): upper case as percent-encoding
// writes it, lower case as IPv6 addresses are written.
constexpr char upper_hex_digit(unsigned value) {
  return "0123456789ABCDEF"[value & 0xF];
}
constexpr char lower_hex_digit(unsigned value) {
  return "0123456789abcdef"[value & 0xF];
}

// Percent-decoding as URLs define it: "%" and two hexadecimal digits (either case) become that
// byte; any other "%" stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// Appends "%XX" for one byte, with upper-case digits.
void percent_encode_byte(std::string& out, unsigned char byte);

// Appends the UTF-8 bytes of a code point, each as "%XX" (a surrogate or a value beyond U+10FFFF
// is written as U+FFFD, as append_utf8 does).
void percent_encode_code_point(std::string& out, char32_t c);

// The decoding table of an encoding's alphabet (Base64, Z85): for each byte, its position in
// `alphabet`, or kNotInAlphabet (high bit set, so a decoder can test four symbols at once).
inline constexpr std::uint8_t kNotInAlphabet = 0xFF;
constexpr std::array<std::uint8_t, 256> alphabet_positions(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::size_t position = 0; position < alphabet.size(); ++position) {
    table[static_cast<unsigned char>(alphabet[position])] = static_cast<std::uint8_t>(position);
  }
  return table;
}

}  // namespace qola::core
