// The configuration record of the program: the one window entry and the product's facts.
#include <gtest/gtest.h>

#include "app/config.hpp"
#include "core/facts.hpp"
#include "core/version.hpp"

namespace qola::app {
namespace {

// Checks make_app_config: exactly one window, labelled main, with inner size 1440 by 960 and a
// minimum of 860 by 600. It must be centred, visible, focused and resizable, with developer tools,
// zoom hotkeys, incognito and native file drop all off.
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
  // The version must also parse as a semantic version, not only equal the constant.
  EXPECT_TRUE(core::parse_semantic_version(config.version).has_value());
  // Exactly one directive is exempt, and it is style-src.
  ASSERT_EQ(config.app.security.exempt_directives.size(), 1u);
  EXPECT_EQ(config.app.security.exempt_directives.front(), "style-src");
  EXPECT_EQ(config.identifier, core::kIdentifier);
}

}  // namespace
}  // namespace qola::app
