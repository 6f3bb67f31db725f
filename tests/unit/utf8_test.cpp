#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qola::core {
namespace {

using namespace std::string_literals;

TEST(Utf8, WellFormedTexts) {
  const std::string cases[] = {
      "",
      "plain ASCII text",
      "\0 with a NUL"s,
      "\x7f",
      "\xc2\x80",          // U+0080
      "\xdf\xbf",          // U+07FF
      "\xe0\xa0\x80",      // U+0800
      "\xed\x9f\xbf",      // U+D7FF, just below the surrogates
      "\xee\x80\x80",      // U+E000, just above them
      "\xef\xbf\xbd",      // U+FFFD
      "\xef\xbf\xbf",      // U+FFFF
      "\xf0\x90\x80\x80",  // U+10000
      "\xf4\x8f\xbf\xbf",  // U+10FFFF
      "Grüße, € und 𝄞",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_EQ(to_well_formed_utf8(text), text);
  }
}

struct RepairCase {
  std::string input;
  std::string repaired;
};

TEST(Utf8, IllFormedTextsAreRepairedOneReplacementPerMaximalSubpart) {
  const RepairCase cases[] = {
      {"\x80", "\ufffd"},                      // lone continuation byte
      {"\xbf\x80", "\ufffd\ufffd"},            // two of them
      {"\xc3", "\ufffd"},                      // truncated at the end
      {"\xc3x", "\ufffdx"},                    // truncated before ASCII
      {"\xc0\x80", "\ufffd\ufffd"},            // overlong NUL
      {"\xc1\xbf", "\ufffd\ufffd"},            // overlong
      {"\xe0\x80\x80", "\ufffd\ufffd\ufffd"},  // overlong three-byte form
      {"\xe0\x9f\xbf", "\ufffd\ufffd\ufffd"},
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},  // lone high surrogate D800
      {"\xed\xbf\xbf", "\ufffd\ufffd\ufffd"},  // lone low surrogate DFFF
      {"\xed\xa0\xbd\xed\xb8\x80", "\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd"},  // a pair, CESU-8
      {"\xe2\x82", "\ufffd"},  // truncated three-byte sequence
      {"\xe2\x82x", "\ufffdx"},
      {"\xf0\x80\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // overlong four-byte form
      {"\xf0\x8f\xbf\xbf", "\ufffd\ufffd\ufffd\ufffd"},
      {"\xf0\x9f\x98", "\ufffd"},                        // truncated four-byte sequence
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},
      {"\xfe\xff", "\ufffd\ufffd"},
      // The Unicode Standard's example of maximal subparts (table 3-8).
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       "a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"},
      // Well-formed runs around the damage are kept as they are.
      {"caf\xc3\xa9 \xed\xa0\x80 \xe2\x82\xac", "caf\xc3\xa9 \ufffd\ufffd\ufffd \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_valid_utf8(c.input)) << c.input;
    const std::string repaired = to_well_formed_utf8(c.input);
    EXPECT_EQ(repaired, c.repaired) << c.input;
    EXPECT_TRUE(is_valid_utf8(repaired));
  }
}

// The ASCII fast path skips whole blocks: damage or a multi-byte character at any offset, near
// block boundaries included, must still be seen.
TEST(Utf8, EveryOffsetOfALongText) {
  const std::string ascii(80, 'a');
  for (std::size_t pos = 0; pos <= ascii.size(); ++pos) {
    std::string damaged = ascii;
    damaged.insert(pos, "\xed\xa0\x80");
    EXPECT_FALSE(is_valid_utf8(damaged)) << pos;
    std::string expected = ascii;
    expected.insert(pos, "\ufffd\ufffd\ufffd");
    EXPECT_EQ(to_well_formed_utf8(damaged), expected) << pos;

    std::string fine = ascii;
    fine.insert(pos, "\xf0\x9f\x98\x80");
    EXPECT_TRUE(is_valid_utf8(fine)) << pos;

    std::string truncated = ascii.substr(0, pos) + "\xf0\x9f\x98";
    EXPECT_FALSE(is_valid_utf8(truncated)) << pos;
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  std::string text;
  for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
    if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
    text.clear();
    append_utf8(text, scalar);
    const Utf8Step step = decode_utf8_at(text, 0);
    ASSERT_TRUE(step.well_formed) << std::hex << static_cast<std::uint32_t>(scalar);
    ASSERT_EQ(step.scalar, scalar);
    ASSERT_EQ(step.length, text.size());
    ASSERT_TRUE(is_valid_utf8(text));
  }
}

TEST(Utf8, EverySurrogateEncodingIsIllFormed) {
  for (char32_t scalar = 0xD800; scalar <= 0xDFFF; ++scalar) {
    const char bytes[] = {static_cast<char>(0xE0 | (scalar >> 12)),
                          static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (scalar & 0x3F))};
    const std::string_view text(bytes, 3);
    ASSERT_FALSE(is_valid_utf8(text));
    ASSERT_EQ(to_well_formed_utf8(text), "\ufffd\ufffd\ufffd");
  }
}

struct ScalarsCase {
  std::string text;
  std::u32string scalars;
};

// Whole texts to code points, as the URL parser reads its input: the same replacement as repair,
// one U+FFFD per maximal ill-formed subpart.
TEST(Utf8, DecodesWholeTextsToScalars) {
  const ScalarsCase cases[] = {
      {"", U""},
      {"a\0b"s, U"a\0b"s},
      {"a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x81", U"a\u00e4\u20ac\U0001F601"},
      {"\xe2\x82x", U"\ufffdx"},
      {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       U"a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"},
      {"\xf0\x9f\x98", U"\ufffd"},
  };
  for (const ScalarsCase& c : cases) {
    EXPECT_EQ(decode_utf8(c.text), c.scalars) << c.text;
    // Encoding the scalars again gives the repaired text.
    EXPECT_EQ(encode_utf8(decode_utf8(c.text)), to_well_formed_utf8(c.text)) << c.text;
  }
}

TEST(Utf8, EncodesScalarsAndReplacesWhatIsNoScalar) {
  const std::u32string scalars = {U'a', 0xE4, 0x20AC, 0x1F601, 0xD800, 0xDFFF, 0x110000, U'z'};
  EXPECT_EQ(encode_utf8(scalars),
            "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x81\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz");
  EXPECT_EQ(encode_utf8(U""), "");
}

// The length JavaScript gives a text: what the page announces for a long text it sends in slices.
TEST(Utf8, Utf16LengthCountsCodeUnits) {
  const struct {
    const char* text;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"QUJD+/==", 8},          // ASCII: one unit a byte
      {"\xc3\xa4", 1},          // two bytes, one unit
      {"\xe2\x82\xac", 1},      // three bytes, one unit
      {"\xef\xbf\xbd", 1},      // U+FFFD, as a lone surrogate arrives
      {"\xf0\x9f\x98\x81", 2},  // beyond U+FFFF: a surrogate pair
      {"a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x81z", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf16_length(c.text), c.units);
  }
}

}  // namespace
}  // namespace qola::core
