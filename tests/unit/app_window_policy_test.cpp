#include <gtest/gtest.h>

#include "app/config.hpp"
#include "app/window_policy.hpp"
#include "core/facts.hpp"
#include "core/version.hpp"
#include "core/z85.hpp"
#include "host/random_source.hpp"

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

TEST(Configuration, HoldsTheOneMainWindow) {
  const host::AppConfig config = make_app_config();
  ASSERT_EQ(config.app.windows.size(), 1u);
  const host::WindowEntry& main = config.app.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "QOLA \u2014 Brannok");
  EXPECT_EQ(main.inner_size.width, 1440);
  EXPECT_EQ(main.inner_size.height, 960);
  EXPECT_EQ(main.min_inner_size.width, 860);
  EXPECT_EQ(main.min_inner_size.height, 600);
  EXPECT_TRUE(main.centred && main.visible && main.focused && main.resizable);
  EXPECT_FALSE(main.developer_tools || main.zoom_hotkeys || main.incognito ||
               main.native_file_drop);
  EXPECT_EQ(config.product_name, core::kProductName);
  EXPECT_EQ(config.version, core::kVersion);
  EXPECT_TRUE(core::parse_semantic_version(config.version).has_value());
  ASSERT_EQ(config.app.security.exempt_directives.size(), 1u);
  EXPECT_EQ(config.app.security.exempt_directives.front(), "style-src");
  EXPECT_EQ(config.identifier, core::kIdentifier);
}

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

}  // namespace
}  // namespace qola::app
