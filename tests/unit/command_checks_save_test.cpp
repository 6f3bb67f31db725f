// The save command's checks before any dialog opens: calling window, text limit, strict decoding,
// content limit, in that order.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/arguments.hpp"
#include "core/base64.hpp"
#include "core/command_checks.hpp"
#include "core/export_name.hpp"

namespace qola::core {
namespace {

constexpr std::string_view kTooLongText = "Export is larger than the desktop limit of 256 MiB";

Result<std::vector<std::uint8_t>> check(std::string_view window, std::string text) {
  return decode_export(window, OwnedText(std::move(text)));
}

// Address space for a text that must never be read: any access ends the test with SIGSEGV. It
// costs no memory, so the limits can be probed with full-length texts in a fast test.
class UnreadableText {
 public:
  explicit UnreadableText(std::size_t size) : size_(size) {
    memory_ = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~UnreadableText() {
    if (memory_ != MAP_FAILED) munmap(memory_, size_);
  }
  bool ok() const { return memory_ != MAP_FAILED; }
  // The text hands its storage back through `released`.
  OwnedText text(int& released) const {
    return OwnedText(static_cast<const char*>(memory_), size_, [&released] { ++released; });
  }

 private:
  std::size_t size_;
  void* memory_;
};

TEST(SaveExportChecks, OnlyTheMainWindowMaySave) {
  EXPECT_TRUE(check("main", "AQ=="));
  for (const std::string_view window : {"Main", "MAIN", "other", "", "main ", " main", "mai"}) {
    SCOPED_TRACE(window);
    for (const std::string_view data : {"AQ==", "not base64!", ""}) {
      const auto decoded = check(window, std::string(data));
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), "Unknown window");
    }
  }
  // The window is checked first, even before the length of the text.
  UnreadableText huge(kMaxExportTextBytes + 1);
  ASSERT_TRUE(huge.ok());
  int released = 0;
  const auto decoded = decode_export("other", huge.text(released));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "Unknown window");
  EXPECT_EQ(released, 1);
}

TEST(SaveExportChecks, DecodesCanonicalBase64) {
  struct Case {
    std::string_view text;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"", {}},
      {"AQ==", {0x01}},
      {"AAE=", {0x00, 0x01}},
      {"/+8A", {0xFF, 0xEF, 0x00}},
      {"UU9MQQ==", {'Q', 'O', 'L', 'A'}},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.text);
    const auto decoded = check("main", std::string(one.text));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value(), one.bytes);
  }
}

TEST(SaveExportChecks, RejectsAnyOtherFormAsInvalidData) {
  for (const std::string_view text : {
           "AQ=",         // length not a multiple of four
           "AQ",          // padding left out
           "AQ=\n",       // a line break
           "AQ==\n",      // a trailing line break
           "AQ== ",       // a trailing space
           " AQ==",       // a leading space
           "AR==",        // spare low bits not zero
           "AAF=",        // spare low bits not zero, one pad character
           "=AQ=",        // padding at the start
           "A=Q=",        // padding inside
           "AQ===",       // too much padding
           "====",        // padding only
           "-_8A",        // the URL-safe alphabet
           "AQ\xc3\xa9",  // a non-ASCII character
       }) {
    SCOPED_TRACE(text);
    const auto decoded = check("main", std::string(text));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Invalid export data");
  }
  // A NUL character, which a C string could not carry.
  const auto with_nul = check("main", std::string("AA\0A", 4));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), "Invalid export data");
}

TEST(SaveExportChecks, ATextOverTheTextLimitIsRefusedWithoutBeingRead) {
  UnreadableText text(kMaxExportTextBytes + 1);
  ASSERT_TRUE(text.ok());
  int released = 0;
  const auto decoded = decode_export("main", text.text(released));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), kTooLongText);
  EXPECT_EQ(released, 1);
}

TEST(SaveExportChecks, TheTextIsGivenBackWhateverTheOutcome) {
  for (const std::string_view data : {"AQ==", "AQ="}) {
    SCOPED_TRACE(data);
    int released = 0;
    {
      const auto decoded =
          decode_export("main", OwnedText(data.data(), data.size(), [&released] { ++released; }));
      EXPECT_EQ(released, 1);
    }
    EXPECT_EQ(released, 1);
  }
}

// A long text is decoded piece by piece, each piece's text given up when it is done: the result
// is the whole text's, padding is only taken at its very end, and what is given up only grows.
TEST(SaveExportChecks, LongTextsAreDecodedInPiecesAndGivenUpAsTheyGo) {
  std::vector<std::uint8_t> bytes(20 * 1024 * 1024 + 2);  // three pieces; ends in padding
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string text = encode_base64(bytes);
  std::vector<std::uint8_t> out(base64_decode_capacity(text.size()));
  std::vector<std::size_t> consumed;
  const auto size =
      decode_export_into(text, out, [&](std::size_t done) { consumed.push_back(done); });
  ASSERT_TRUE(size) << size.error();
  out.resize(size.value());
  EXPECT_EQ(out, bytes);
  ASSERT_GE(consumed.size(), 3u);
  EXPECT_TRUE(std::is_sorted(consumed.begin(), consumed.end()));
  EXPECT_EQ(consumed.back(), text.size());

  // Padding at the end of a piece that is not the last is padding in the middle of the text.
  for (const std::size_t at : {std::size_t{8 * 1024 * 1024}, std::size_t{16 * 1024 * 1024}}) {
    SCOPED_TRACE(at);
    std::string padded = text;
    padded.replace(at - 2, 2, "==");
    std::vector<std::uint8_t> scratch(base64_decode_capacity(padded.size()));
    const auto refused = decode_export_into(padded, scratch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid export data");
  }
}

// The 256 MiB limits with full-size texts; needs about 650 MB of memory.
TEST(SaveExportLimits, LargeTexts) {
  static_assert(kMaxExportTextBytes == 357'913'944);
  static_assert(kMaxExportBytes == 268'435'456);
  // One buffer of characters "B" (each the six bits 000001); every case looks at a prefix of it
  // with its own last characters, so no case copies the text.
  std::string buffer(kMaxExportTextBytes + 1, 'B');
  auto text = [&buffer](std::size_t length, std::string_view tail) {
    buffer.replace(length - tail.size(), tail.size(), tail);
    return OwnedText(buffer.data(), length, {});
  };

  {
    // Exactly the text limit, ending in two pad characters: exactly 256 MiB, accepted.
    const auto decoded = decode_export("main", text(kMaxExportTextBytes, "BA=="));
    ASSERT_TRUE(decoded) << decoded.error();
    const auto& bytes = decoded.value();
    ASSERT_EQ(bytes.size(), kMaxExportBytes);
    // "BBBB" is the bytes 04 10 41; the last group "BA==" is the one byte 04.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 3) {
      wrong += bytes[i] != 0x04 || bytes[i + 1] != 0x10 || bytes[i + 2] != 0x41;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(bytes[kMaxExportBytes - 1], 0x04);
  }
  {
    const auto decoded = decode_export("main", text(kMaxExportTextBytes + 1, "BA==B"));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), kTooLongText);
  }
  {
    // Valid texts within the text limit that carry one and two bytes more than 256 MiB.
    const auto one_more = decode_export("main", text(kMaxExportTextBytes, "BBA="));
    ASSERT_FALSE(one_more);
    EXPECT_EQ(one_more.error(), "Export is too large");
    const auto two_more = decode_export("main", text(kMaxExportTextBytes, "BBBB"));
    ASSERT_FALSE(two_more);
    EXPECT_EQ(two_more.error(), "Export is too large");
  }
  {
    // Invalid data is reported as such at full length too, not as too large.
    const auto decoded = decode_export("main", text(kMaxExportTextBytes, "B!BB"));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Invalid export data");
  }
}

}  // namespace
}  // namespace qola::core
