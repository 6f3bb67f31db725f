/*
 * Tests a strict base64 decoder that accepts only what a standard encoder writes: a length that is
 * a multiple of four, "=" only as final padding, the standard alphabet with no whitespace, and
 * zero spare bits in the last symbol. Further tests check the variant that decodes into caller
 * storage, the capacity the decoder reserves, the encoder's known outputs, and round trips across
 * many sizes.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core {
namespace {

// A symbol's position in this string is its six-bit value, so tests can build a symbol from a
// value by indexing.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Seeded, so each size always gets the same bytes and a failure can be reproduced.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

struct ValidCase {
  std::string_view text;
  std::vector<std::uint8_t> bytes;
};

TEST(Base64Decode, AcceptsCanonicalTexts) {
  const ValidCase cases[] = {
      {"", {}},
      {"AA==", {0x00}},
      {"AQ==", {0x01}},
      {"/w==", {0xFF}},
      {"AAE=", {0x00, 0x01}},
      {"//8=", {0xFF, 0xFF}},
      {"AAEC", {0x00, 0x01, 0x02}},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
      {"Zg==", bytes_of("f")},
      {"Zm8=", bytes_of("fo")},
      {"Zm9v", bytes_of("foo")},
      {"Zm9vYg==", bytes_of("foob")},
      {"Zm9vYmE=", bytes_of("fooba")},
      {"Zm9vYmFy", bytes_of("foobar")},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64_strict(c.text);
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(*decoded, c.bytes) << c.text;
  }
}

// Each group of cases targets one rule, and every text here must fail on its own.
TEST(Base64Decode, RejectsEverythingElse) {
  using namespace std::string_view_literals;
  const std::string_view cases[] = {
      // length not a multiple of four, padding missing or short
      "A",
      "AA",
      "AAA",
      "AQ",
      "AQ=",
      "AAE",
      "Zm9vYmFy=",
      "Zm9vYmFyA",
      // "=" where an encoder never writes it
      "=",
      "====",
      "A===",
      "=AAA",
      "A=AA",
      "AA=A",
      "AQ==AQ==",
      "AQ=AAAAA",
      "Zm9=Zm9v",
      "AQ===AAA",
      // whitespace and line breaks, anywhere
      "AQ==\n",
      "AQ==\r\n",
      " AQ==",
      "AQ ==",
      "Zm9v\nYmFy",
      "Zm9v\tYmFy",
      "Zm9v YmF",
      "Zm9vYmF ",
      // the URL-safe alphabet and other foreign characters
      "-_-_",
      "AB-_",
      "Zm9vYmE_",
      "Zm9vYmE-",
      "Zm9v.mFy",
      "Zm9v%mFy",
      "\xC3\xA9Zm",
      "Zm\xFF\x80",
      "Zm9v\0mFy"sv,
      // non-zero spare bits in the last symbol
      "AR==",
      "AB==",
      "AP==",
      "//9=",
      "AAF=",
      "AAG=",
      "AAH=",
  };
  for (const std::string_view text : cases) {
    EXPECT_FALSE(decode_base64_strict(text).has_value()) << "'" << text << "'";
  }
}

// Every second symbol of a one-byte group and every third symbol of a two-byte group: valid exactly
// when the bits beyond the content are zero.
TEST(Base64Decode, SpareBitsMustBeZero) {
  // In "A?==" the second symbol carries 2 content bits and 4 spare bits, so its low four bits must
  // be zero: "AQ==" (Q is 16) passes and "AR==" (17) fails. In "AA?=" the third symbol has 2 spare
  // bits: "AAE=" (4) passes and "AAF=" (5) fails.
  for (std::size_t value = 0; value < 64; ++value) {
    const std::string one = std::string("A") + kAlphabet[value] + "==";
    EXPECT_EQ(decode_base64_strict(one).has_value(), (value & 0x0F) == 0) << one;
    const std::string two = std::string("AA") + kAlphabet[value] + "=";
    EXPECT_EQ(decode_base64_strict(two).has_value(), (value & 0x03) == 0) << two;
  }
}

// Each position of a valid text, replaced by each possible byte: the text stays valid exactly when
// the byte is in the alphabet (the last group here has no spare bits, so any symbol will do).
TEST(Base64Decode, EveryForeignByteAnywhereIsRejected) {
  // Twelve symbols make three full groups with no padding, so every position takes any alphabet
  // symbol.
  const std::string valid = "Zm9vYmFyYmF6";
  for (std::size_t pos = 0; pos < valid.size(); ++pos) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string text = valid;
      text[pos] = static_cast<char>(byte);
      const bool in_alphabet = kAlphabet.find(static_cast<char>(byte)) != std::string_view::npos;
      EXPECT_EQ(decode_base64_strict(text).has_value(), in_alphabet)
          << "position " << pos << " byte " << byte;
    }
  }
}

// The reserved capacity depends only on the text length and is not shrunk to the decoded size;
// "AQ==" decodes to one byte yet keeps it.
TEST(Base64Decode, BufferIsSizedOnceAndCutDown) {
  for (const std::string_view text : {"AQ==", "AAE=", "AAEC", "Zm9vYg=="}) {
    const auto decoded = decode_base64_strict(text);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->capacity(), base64_decode_capacity(text.size())) << text;
  }
}

TEST(Base64Decode, IntoCallerStorage) {
  std::vector<std::uint8_t> out(6, 0xEE);
  EXPECT_EQ(decode_base64_strict_into("Zm9vYg==", out), std::optional<std::size_t>(4));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 4), bytes_of("foob"));

  // Five bytes fail although "Zm9vYg==" decodes to four, so the buffer is checked against more
  // than the decoded length.
  std::vector<std::uint8_t> too_small(5);
  EXPECT_FALSE(decode_base64_strict_into("Zm9vYg==", too_small).has_value());
  EXPECT_EQ(decode_base64_strict_into("", std::span<std::uint8_t>()),
            std::optional<std::size_t>(0));
}

TEST(Base64Encode, KnownTexts) {
  EXPECT_EQ(encode_base64({}), "");
  EXPECT_EQ(encode_base64(bytes_of("f")), "Zg==");
  EXPECT_EQ(encode_base64(bytes_of("fo")), "Zm8=");
  EXPECT_EQ(encode_base64(bytes_of("foobar")), "Zm9vYmFy");
  EXPECT_EQ(encode_base64(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

// Sizes 0 to 100 cover every remainder modulo three. The encoded length is (size + 2) / 3 * 4, for
// example 8 symbols for 4 bytes.
TEST(Base64, RoundTripsAtEverySizeAroundMultiplesOfThree) {
  std::vector<std::size_t> sizes;
  for (std::size_t size = 0; size <= 100; ++size) sizes.push_back(size);
  // Sizes on either side of 2^16 and 2^20 test larger buffers.
  for (const std::size_t size : {3000u, 65535u, 65536u, 65537u, 1048575u, 1048576u, 1048577u}) {
    sizes.push_back(size);
  }
  for (const std::size_t size : sizes) {
    const auto bytes = random_bytes(size, static_cast<std::uint32_t>(size));
    const std::string text = encode_base64(bytes);
    ASSERT_EQ(text.size(), (size + 2) / 3 * 4) << size;
    const auto decoded = decode_base64_strict(text);
    ASSERT_TRUE(decoded.has_value()) << size;
    EXPECT_EQ(*decoded, bytes) << size;
  }
}

}  // namespace
}  // namespace qola::core
