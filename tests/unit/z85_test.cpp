/*
 * Checks that z85_encode turns byte vectors whose length is a multiple of four into text, five
 * characters per four bytes, and that z85_decode turns such text back. Both return std::optional
 * and give nothing for input they refuse. Failure cases cover bad lengths, characters outside the
 * alphabet and groups whose value exceeds 32 bits.
 */
#include "core/z85.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qola::core {
namespace {

// The 85 characters, in digit order, that encoded text may contain.
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, ReferenceVector) {
  const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), std::optional<std::string>("HelloWorld"));
  EXPECT_EQ(z85_decode("HelloWorld"), std::optional<std::vector<std::uint8_t>>(bytes));
}

TEST(Z85, GroupExtremes) {
  // An all-zero group is five copies of digit zero; 0xFFFFFFFF, the largest group, gives "%nSc0".
  EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{0, 0, 0, 0}), std::optional<std::string>("00000"));
  EXPECT_EQ(z85_encode(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}),
            std::optional<std::string>("%nSc0"));
  EXPECT_EQ(z85_encode({}), std::optional<std::string>(""));
  EXPECT_EQ(z85_decode(""), std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{}));
}

TEST(Z85, KeyOfSixteenBytesIsTwentyCharacters) {
  std::vector<std::uint8_t> key(16);
  // The cast wraps modulo 256, so i = 7 gives 270, stored as 14.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const auto text = z85_encode(key);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 20u);
  EXPECT_EQ(text->find_first_not_of(kAlphabet), std::string::npos);
  EXPECT_EQ(z85_decode(*text), std::optional<std::vector<std::uint8_t>>(key));
}

TEST(Z85, EncodeRefusesLengthsThatAreNotMultiplesOfFour) {
  for (const std::size_t size : {1u, 2u, 3u, 5u, 15u, 17u}) {
    EXPECT_FALSE(z85_encode(std::vector<std::uint8_t>(size)).has_value()) << size;
  }
}

TEST(Z85, DecodeRejectsMalformedTexts) {
  // "%nSc1" is one above the encoding of 0xFFFFFFFF, and "#####" is all top digits, so both
  // overflow 32 bits.
  const std::string_view cases[] = {
      "0",           "0000",   "000000",      // lengths
      "%nSc1",       "#####",  "00000%nSc1",  // groups above 2^32 - 1
      "Hello World", "Hell\"", "Hell'",      "Hell,",    "Hell;",    "Hell\\", "Hell_",
      "Hell`",       "Hell|",  "Hell~",      "Hell\x7f", "Hell\x80", "Hell ",
  };
  for (const std::string_view text : cases) {
    EXPECT_FALSE(z85_decode(text).has_value()) << "'" << text << "'";
  }
}

TEST(Z85, DecodeAcceptsExactlyTheAlphabet) {
  for (int byte = 0; byte < 256; ++byte) {
    // The "0000" prefix is always valid and cannot overflow, so acceptance depends only on the
    // fifth character.
    const std::string text = std::string("0000") + static_cast<char>(byte);
    const bool in_alphabet = kAlphabet.find(static_cast<char>(byte)) != std::string_view::npos;
    EXPECT_EQ(z85_decode(text).has_value(), in_alphabet) << byte;
  }
}

TEST(Z85, RoundTrips) {
  // A fixed seed makes every run test the same data.
  std::mt19937 generator(85);
  for (std::size_t size = 0; size <= 256; size += 4) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    const auto text = z85_encode(bytes);
    ASSERT_TRUE(text.has_value());
    // For example, 256 bytes give 64 groups, which is 320 characters.
    EXPECT_EQ(text->size(), size / 4 * 5);
    EXPECT_EQ(z85_decode(*text), std::optional<std::vector<std::uint8_t>>(bytes)) << size;
  }
}

}  // namespace
}  // namespace qola::core
