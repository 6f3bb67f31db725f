// Start-up: the process's invoke key, and how a fault during start-up ends the process.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

#include "app/shell.hpp"
#include "core/z85.hpp"
#include "host/random_source.hpp"

namespace qola::app {
namespace {

TEST(InvokeKey, IsTwentyZ85CharactersOfFreshRandomBytes) {
  const auto first = host::random_key_bytes();
  const auto second = host::random_key_bytes();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.value(), second.value());
  const auto key = core::z85_encode(first.value());
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 20u);
  const std::string_view alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  for (char c : *key) EXPECT_NE(alphabet.find(c), std::string_view::npos) << c;
}

// A fault anywhere on the main thread before or in the event loop (the setup hook included) ends
// the process with 101 and a text, as every start-up failure does; it never aborts.
TEST(StartupFailure, AnEscapingExceptionEndsTheProcessWith101) {
  EXPECT_EXIT(run_or_end_with_101([]() -> int { throw std::runtime_error("the window is gone"); }),
              ::testing::ExitedWithCode(101), "qola: unexpected failure: the window is gone");
  EXPECT_EXIT(run_or_end_with_101([]() -> int { throw 42; }), ::testing::ExitedWithCode(101),
              "qola: unexpected failure");
  EXPECT_EQ(run_or_end_with_101([] { return 7; }), 7);
}

}  // namespace
}  // namespace qola::app
