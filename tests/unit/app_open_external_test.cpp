// The link command's body with the system opener replaced: what reaches the opener, how often, and
// what the page is told.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"

namespace qola::app {
namespace {

class RecordingOpener final : public host::SystemOpener {
 public:
  core::Status open(std::string_view address) override {
    opened.emplace_back(address);
    if (failure) return core::failed(*failure);
    return core::ok();
  }

  std::vector<std::string> opened;
  std::optional<std::string> failure;
};

const host::CallingWindow kMain{"main", nullptr};

struct Accepted {
  const char* sent;
  const char* handed_on;
};

class AcceptedLink : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedLink, ReachesTheOpenerOnceAsItsSerialisation) {
  RecordingOpener opener;
  const auto answer = open_external(kMain, GetParam().sent, opener);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_FALSE(answer.value().text.has_value()) << "the answer must be JSON null";
  EXPECT_EQ(opener.opened, std::vector<std::string>{GetParam().handed_on});
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AcceptedLink,
    ::testing::Values(Accepted{"https://example.com/a", "https://example.com/a"},
                      // Never the raw text: trimmed, lower-cased, "/" added, tabs removed.
                      Accepted{"  HTTPS://Example.COM  ", "https://example.com/"},
                      Accepted{"http://exa\tmple.com/a b#c d", "http://example.com/a%20b#c%20d"},
                      Accepted{"https://b\u00FCcher.example", "https://xn--bcher-kva.example/"},
                      Accepted{"mailto:a@example.com?subject=x y",
                               "mailto:a@example.com?subject=x%20y"},
                      Accepted{"https://qola.invalid/x", "https://qola.invalid/x"}));

struct Refused {
  const char* window;
  const char* sent;
  const char* refusal;
};

class RefusedLink : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedLink, NeverReachesTheOpener) {
  RecordingOpener opener;
  // Even an opener that would fail must not be asked: the refusal is the check's own text.
  opener.failure = "should not be asked";
  const auto answer = open_external({GetParam().window, nullptr}, GetParam().sent, opener);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), GetParam().refusal);
  EXPECT_TRUE(opener.opened.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RefusedLink,
    ::testing::Values(
        Refused{"main", "example.com", "Invalid link"},
        Refused{"main", "/index.html", "Invalid link"}, Refused{"main", "", "Invalid link"},
        Refused{"other", "https://example.com/", "Invalid link"},
        Refused{"main", "file:///etc/passwd", "Only web and email links are supported"},
        Refused{"main", "javascript:alert(1)", "Only web and email links are supported"},
        Refused{"main", "qola://localhost/index.html", "Only web and email links are supported"}));

TEST(OpenExternal, RefusesAnOverlongAddressWithoutAskingTheOpener) {
  RecordingOpener opener;
  const std::string url = "https://example.com/" + std::string(4077, 'a');
  ASSERT_EQ(url.size(), 4097u);
  const auto answer = open_external(kMain, url, opener);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Invalid link");
  EXPECT_TRUE(opener.opened.empty());
}

TEST(OpenExternal, PutsTheOpenersErrorBehindTheLeadIn) {
  RecordingOpener opener;
  opener.failure = "No such file or directory (os error 2)";
  const auto answer = open_external(kMain, "HTTPS://EXAMPLE.COM", opener);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Could not open link: No such file or directory (os error 2)");
  // It was asked once, with the normalised address, and not asked again.
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/"});
}

TEST(OpenExternal, CallsAreIndependent) {
  RecordingOpener opener;
  opener.failure = "busy";
  EXPECT_FALSE(open_external(kMain, "https://example.com/1", opener).has_value());
  opener.failure.reset();
  EXPECT_TRUE(open_external(kMain, "https://example.com/2", opener).has_value());
  EXPECT_FALSE(open_external(kMain, "ftp://example.com/", opener).has_value());
  EXPECT_TRUE(open_external(kMain, "https://example.com/3", opener).has_value());
  EXPECT_EQ(opener.opened,
            (std::vector<std::string>{"https://example.com/1", "https://example.com/2",
                                      "https://example.com/3"}));
}

}  // namespace
}  // namespace qola::app
