// The navigation filter and the new-window policy of the main window.
#include <gtest/gtest.h>

#include "app/window_policy.hpp"

namespace qola::app {
namespace {

struct NavigationCase {
  const char* address;
  bool allowed;
};

class NavigationFilter : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationFilter, AllowsOnlyTheOwnOrigin) {
  EXPECT_EQ(is_app_url(GetParam().address), GetParam().allowed) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationFilter,
    ::testing::Values(
        // The own origin: any port, path, query or fragment.
        NavigationCase{"qola://localhost/index.html", true},
        NavigationCase{"qola://localhost/", true}, NavigationCase{"qola://localhost", true},
        NavigationCase{"qola://localhost:8080/other?x=1#y", true},
        NavigationCase{"QOLA://localhost/index.html", true},  // the parser lower-cases the scheme
        NavigationCase{"qola://user:secret@localhost/", true},
        // The asset scheme keeps the host's case, and only "localhost" is accepted there.
        NavigationCase{"qola://LOCALHOST/", false}, NavigationCase{"qola://localhost.x/", false},
        NavigationCase{"qola://other/", false}, NavigationCase{"qola:localhost", false},
        NavigationCase{"qola:///index.html", false},
        // The own origin's http and https forms: the local asset host, any port or user
        // information (the host then shows the asset on its own scheme).
        NavigationCase{"https://qola.invalid/", true}, NavigationCase{"http://qola.invalid/", true},
        NavigationCase{"HTTPS://QOLA.INVALID/", true},
        NavigationCase{"https://qola.invalid:8443/guide?x#y", true},
        NavigationCase{"http://user@qola.invalid/", true},
        // Other hosts over http and https, look-alikes of the local asset host included.
        NavigationCase{"https://x.qola.invalid/", false},
        NavigationCase{"https://qola.invalid.x/", false},
        NavigationCase{"http://localhost/", false}, NavigationCase{"https://example.com/", false},
        // Other schemes and what does not parse.
        NavigationCase{"about:blank", false}, NavigationCase{"data:text/html,x", false},
        NavigationCase{"blob:qola://localhost/0b4c", false},
        NavigationCase{"file:///etc/passwd", false}, NavigationCase{"mailto:a@example.com", false},
        NavigationCase{"", false}, NavigationCase{"/index.html", false},
        NavigationCase{"http://[::1", false}));

TEST(NavigationFilter, ReadsOnlySchemeAndHost) {
  EXPECT_TRUE(is_app_url(ParsedAddress{"qola", "localhost"}));
  EXPECT_FALSE(is_app_url(ParsedAddress{"qola", std::nullopt}));
  EXPECT_FALSE(is_app_url(ParsedAddress{"qola", "Localhost"}));
  EXPECT_TRUE(is_app_url(ParsedAddress{"https", "qola.invalid"}));
  EXPECT_TRUE(is_app_url(ParsedAddress{"http", "qola.invalid"}));
  EXPECT_FALSE(is_app_url(ParsedAddress{"http", std::nullopt}));
  EXPECT_FALSE(is_app_url(ParsedAddress{"ftp", "qola.invalid"}));
  EXPECT_FALSE(is_app_url(ParsedAddress{"qola", "qola.invalid"}));
}

TEST(NewWindowPolicy, AlwaysRefuses) {
  for (const char* address : {"qola://localhost/index.html", "https://example.com/", ""}) {
    EXPECT_EQ(deny_new_window(address), host::NewWindowAnswer::Deny);
  }
}

}  // namespace
}  // namespace qola::app
