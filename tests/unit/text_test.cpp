#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qola::core {
namespace {

using namespace std::literals;

struct ClassCase {
  char32_t c;
  bool alpha;
  bool digit;
  bool hex;
  bool whitespace;
  char32_t lower;
};

// Code points at the edges of each class, and look-alikes beyond ASCII that a table lookup on the
// low byte or a locale-aware function would wrongly accept.
constexpr ClassCase kClassCases[] = {
    {U'A', true, false, true, false, U'a'},
    {U'F', true, false, true, false, U'f'},
    {U'G', true, false, false, false, U'g'},
    {U'Z', true, false, false, false, U'z'},
    {U'a', true, false, true, false, U'a'},
    {U'f', true, false, true, false, U'f'},
    {U'g', true, false, false, false, U'g'},
    {U'z', true, false, false, false, U'z'},
    {U'0', false, true, true, false, U'0'},
    {U'9', false, true, true, false, U'9'},
    {U'@', false, false, false, false, U'@'},  // just below 'A'
    {U'[', false, false, false, false, U'['},  // just above 'Z'
    {U'`', false, false, false, false, U'`'},  // just below 'a'
    {U'{', false, false, false, false, U'{'},  // just above 'z'
    {U'/', false, false, false, false, U'/'},  // just below '0'
    {U':', false, false, false, false, U':'},  // just above '9'
    {U' ', false, false, false, true, U' '},
    {U'\t', false, false, false, true, U'\t'},
    {U'\n', false, false, false, true, U'\n'},
    {U'\f', false, false, false, true, U'\f'},
    {U'\r', false, false, false, true, U'\r'},
    {U'\v', false, false, false, false, U'\v'},  // not whitespace to HTML
    {U'\0', false, false, false, false, U'\0'},
    {U'\u00A0', false, false, false, false, U'\u00A0'},  // no-break space
    {U'\u00C0', false, false, false, false, U'\u00C0'},  // À keeps its case
    {U'\u0130', false, false, false, false, U'\u0130'},  // İ
    {U'\u212A', false, false, false, false, U'\u212A'},  // Kelvin sign, folds to 'k' in Unicode
    {U'\uFF10', false, false, false, false, U'\uFF10'},  // fullwidth zero
    {U'\U00010041', false, false, false, false, U'\U00010041'},  // 'A' in the low 16 bits
    {U'\U00010130', false, false, false, false, U'\U00010130'},
    {char32_t{0xFFFFFFFF}, false, false, false, false,
     char32_t{0xFFFFFFFF}},  // the URL parser's EOF
};

TEST(Text, ClassesAndLowerCaseOfCodePoints) {
  for (const ClassCase& c : kClassCases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(is_ascii_alpha(c.c), c.alpha);
    EXPECT_EQ(is_ascii_digit(c.c), c.digit);
    EXPECT_EQ(is_ascii_hex_digit(c.c), c.hex);
    EXPECT_EQ(is_ascii_whitespace(c.c), c.whitespace);
    EXPECT_EQ(ascii_lower(c.c), c.lower);
    EXPECT_EQ(hex_digit_value(c.c) >= 0, c.hex);
  }
}

// Bytes agree with code points below 0x80; every byte from 0x80 up (negative as a signed char) is
// in no class and keeps its value, so UTF-8 sequences pass through case folding unchanged.
TEST(Text, ClassesAndLowerCaseOfEveryByte) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const auto c = static_cast<char32_t>(value);
    SCOPED_TRACE(value);
    const bool ascii = value < 0x80;
    EXPECT_EQ(is_ascii_alpha(byte), ascii && is_ascii_alpha(c));
    EXPECT_EQ(is_ascii_digit(byte), ascii && is_ascii_digit(c));
    EXPECT_EQ(is_ascii_hex_digit(byte), ascii && is_ascii_hex_digit(c));
    EXPECT_EQ(is_ascii_whitespace(byte), ascii && is_ascii_whitespace(c));
    EXPECT_EQ(static_cast<unsigned char>(ascii_lower(byte)), ascii ? ascii_lower(c) : c);
    EXPECT_EQ(hex_digit_value(byte), ascii ? hex_digit_value(c) : -1);
    EXPECT_EQ(kAsciiWhitespace.find(byte) != std::string_view::npos, is_ascii_whitespace(byte));
  }
}

struct CaseCompare {
  std::string_view a;
  std::string_view b;
  bool equal;
};

TEST(Text, EqualsIgnoringAsciiCase) {
  const CaseCompare cases[] = {
      {"", "", true},
      {"script", "script", true},
      {"SCRIPT", "script", true},
      {"script", "ScRiPt", true},  // either side may carry upper case
      {"script", "scripts", false},
      {"scripts", "script", false},
      {"script", "scrip", false},
      {"[", "{", false},  // one bit apart, like 'A' and 'a', but no letters
      {"@", "`", false},
      {"^", "~", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII, not folded
      {"\xC1", "\xE1", false},          // bytes one case bit apart above ASCII
      {"%2E", "%2e", true},
      {"a\0b"sv, "A\0B"sv, true},
      {"a\0b"sv, "a\0c"sv, false},
  };
  for (const CaseCompare& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

struct PrefixCase {
  std::string_view text;
  std::string_view prefix;
  bool starts;
};

TEST(Text, StartsWithIgnoringAsciiCase) {
  const PrefixCase cases[] = {
      {"xn--nxasmq6b", "xn--", true},
      {"XN--nxasmq6b", "xn--", true},
      {"Xn--", "xN--", true},
      {"xn-", "xn--", false},
      {"xm--a", "xn--", false},
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"{n--", "[n--", false},
  };
  for (const PrefixCase& c : cases) {
    EXPECT_EQ(starts_with_ignoring_ascii_case(c.text, c.prefix), c.starts)
        << c.text << " / " << c.prefix;
  }
}

TEST(Text, ToAsciiLowerTouchesOnlyAsciiLetters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"SCRIPT", "script"},
      {"MiXeD-Case_09@[`{", "mixed-case_09@[`{"},
      {"\xC3\x84Rger", "\xC3\x84rger"},  // the UTF-8 of Ä stays
      {"\xC1\xDA", "\xC1\xDA"},          // bytes that would be 'A'/'Z' without their high bit
      {"A\0B"sv, "a\0b"sv},
  };
  for (const auto& [input, lowered] : cases) EXPECT_EQ(to_ascii_lower(input), lowered) << input;
}

TEST(Text, TrimAsciiWhitespace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n\f\r", ""},
      {"x", "x"},
      {" \t x y \r\n", "x y"},
      {"\vx\v", "\vx\v"},                          // vertical tab is no ASCII whitespace
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // nor is the no-break space
      {"\0 x \0"sv, "\0 x \0"sv},
  };
  for (const auto& [input, trimmed] : cases) {
    EXPECT_EQ(trim_ascii_whitespace(input), trimmed) << input;
  }
}

TEST(Text, HexDigitsBothWays) {
  const std::pair<char, int> values[] = {
      {'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},    {'A', 10},    {'F', 15},
      {'g', -1}, {'G', -1}, {'/', -1},  {':', -1},    {'@', -1},    {'`', -1},
      {'x', -1}, {' ', -1}, {'\0', -1}, {'\xB0', -1}, {'\xC1', -1},
  };
  for (const auto& [c, value] : values) EXPECT_EQ(hex_digit_value(c), value) << c;

  const std::string_view upper = "0123456789ABCDEF";
  const std::string_view lower = "0123456789abcdef";
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(upper_hex_digit(v), upper[v]);
    EXPECT_EQ(lower_hex_digit(v), lower[v]);
    EXPECT_EQ(hex_digit_value(upper_hex_digit(v)), static_cast<int>(v));
    // Only the low four bits count, so a whole byte can be passed as it is.
    EXPECT_EQ(upper_hex_digit(v + 0xA0), upper[v]);
    EXPECT_EQ(lower_hex_digit(v + 0x30), lower[v]);
  }
}

TEST(Text, PercentDecode) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%41", "A"},
      {"%4a%4A", "JJ"},  // digits in either case
      {"a%20b", "a b"},
      {"%", "%"},  // too short: kept as it is
      {"%4", "%4"},
      {"x%", "x%"},
      {"%4g", "%4g"},  // not hex: kept
      {"%g4", "%g4"},
      {"%%41", "%A"},    // the first "%" is kept, the second decodes
      {"%2541", "%41"},  // decoded once only
      {"%00", "\0"sv},
      {"a%00b", "a\0b"sv},
      {"%C3%A4", "\xC3\xA4"},
      {"%FF%fe", "\xFF\xFE"},  // bytes, not necessarily UTF-8
      {"%ED%A0%80", "\xED\xA0\x80"},
      {"\xC3\xA4%41",
       "\xC3\xA4"
       "A"},  // other bytes pass unchanged
      {"%\xC3\xA4", "%\xC3\xA4"},
      {"%41%", "A%"},
  };
  for (const auto& [input, decoded] : cases) EXPECT_EQ(percent_decode(input), decoded) << input;
}

TEST(Text, PercentEncodeByte) {
  const std::pair<unsigned char, std::string_view> cases[] = {
      {0x00, "%00"}, {0x0A, "%0A"}, {0x20, "%20"}, {0x7F, "%7F"},
      {0x80, "%80"}, {0xAB, "%AB"}, {0xFF, "%FF"},
  };
  for (const auto& [byte, encoded] : cases) {
    std::string out = "x";
    percent_encode_byte(out, byte);
    EXPECT_EQ(out, "x" + std::string(encoded));  // appends, upper-case digits
    EXPECT_EQ(percent_decode(encoded), std::string(1, static_cast<char>(byte)));
  }
}

TEST(Text, PercentEncodeCodePoint) {
  const std::pair<char32_t, std::string_view> cases[] = {
      {U'\0', "%00"},
      {U' ', "%20"},
      {U'\u007F', "%7F"},
      {U'\u0080', "%C2%80"},
      {U'\u00E4', "%C3%A4"},
      {U'\u20AC', "%E2%82%AC"},
      {U'\uFFFD', "%EF%BF%BD"},
      {U'\U0001F601', "%F0%9F%98%81"},
      {U'\U0010FFFF', "%F4%8F%BF%BF"},
      {char32_t{0xD800}, "%EF%BF%BD"},  // a lone surrogate is written as U+FFFD
      {char32_t{0xDFFF}, "%EF%BF%BD"},
      {char32_t{0x110000}, "%EF%BF%BD"},  // beyond Unicode
  };
  for (const auto& [c, encoded] : cases) {
    std::string out = "x";
    percent_encode_code_point(out, c);
    EXPECT_EQ(out, "x" + std::string(encoded)) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace qola::core
