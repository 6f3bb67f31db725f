#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "engine.hpp"
#include "x11_window.hpp"

namespace qola::testing {
namespace {

using MainWindow = EngineTest;
using Navigation = EngineTest;
using NewWindows = EngineTest;

TEST_F(MainWindow, IsBuiltFromTheWindowEntry) {
  const XWindowFacts facts = main_window_facts();
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(facts.title, "QOLA \u2014 Brannok");
  EXPECT_EQ(facts.width, 1440);
  EXPECT_EQ(facts.height, 960);
  ASSERT_TRUE(facts.min_size.has_value());
  EXPECT_EQ(facts.min_size->first, 860);
  EXPECT_EQ(facts.min_size->second, 600);
  // Centred on the screen (Xvfb has no window manager to move it).
  EXPECT_EQ(facts.x, (facts.screen_width - 1440) / 2);
  EXPECT_EQ(facts.y, (facts.screen_height - 960) / 2);
  GtkWindow* window = engine().host->window("main");
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
}

TEST_F(MainWindow, DeveloperToolsAreOff) {
  WebKitSettings* settings = webkit_web_view_get_settings(engine().view());
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
  EXPECT_FALSE(webkit_web_view_is_ephemeral(engine().view()));
}

TEST_F(Navigation, FirstLoadAndReloadStayOnTheOwnOrigin) {
  auto& shell = engine();
  EXPECT_EQ(shell.uri(), "qola://localhost/index.html");
  EXPECT_EQ(shell.run("return document.title"), "\"QOLA \u2014 Brannok\"");
  shell.run("window.__marker = 1; return true");
  webkit_web_view_reload(shell.view());
  ASSERT_TRUE(shell.wait_until(
      [&] { return shell.run("return window.__marker === undefined") == "true"; }));
  ASSERT_TRUE(shell.wait_for_load());
  EXPECT_EQ(shell.uri(), "qola://localhost/index.html");
}

TEST_F(Navigation, OwnOriginPathsAndFragmentsAreAllowed) {
  auto& shell = engine();
  shell.run("location.href = 'qola://localhost/other/page?x=1#part'; return true");
  ASSERT_TRUE(
      shell.wait_until([&] { return shell.uri() == "qola://localhost/other/page?x=1#part"; }));
  ASSERT_TRUE(shell.wait_for_load());
  // Unknown paths are answered with the interface document.
  EXPECT_EQ(shell.run("return document.title"), "\"QOLA \u2014 Brannok\"");
}

// Scripted navigations away from the own origin leave the page where it is.
TEST_F(Navigation, OtherOriginsAreRefused) {
  auto& shell = engine();
  shell.run("window.__marker = 'still here'; return true");
  for (const char* target :
       {"https://example.com/", "https://x.qola.invalid/", "http://qola.invalid.example/",
        "http://localhost/", "qola://LOCALHOST/", "qola://other/", "about:blank",
        "data:text/html,<p>x</p>", "file:///etc/hostname", "mailto:someone@example.com"}) {
    SCOPED_TRACE(target);
    shell.run(std::string("location.href = ") + "'" + target + "'; return true");
    shell.pump(0.3);
    EXPECT_EQ(shell.uri(), "qola://localhost/index.html");
    EXPECT_EQ(shell.run("return window.__marker"), "\"still here\"");
  }
}

// The own origin in its http and https forms (the local asset host, any port or user information)
// shows the same asset on the application's own scheme, in the window.
TEST_F(Navigation, OwnOriginWebAddressesShowTheAssetOnTheOwnOrigin) {
  auto& shell = engine();
  const struct {
    const char* target;
    const char* shown;
  } cases[] = {
      {"http://qola.invalid/guide", "qola://localhost/guide"},
      {"https://QOLA.INVALID:8443/a/b?q=1#part", "qola://localhost/a/b?q=1#part"},
      {"https://user@qola.invalid", "qola://localhost/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    shell.run("window.__marker = 'old page'; return true");
    shell.run(std::string("location.href = '") + c.target + "'; return true");
    ASSERT_TRUE(shell.wait_until([&] { return shell.uri() == c.shown; })) << shell.uri();
    ASSERT_TRUE(shell.wait_for_load());
    EXPECT_EQ(shell.run("return window.__marker"), "undefined");
    EXPECT_EQ(shell.run("return document.title"), "\"QOLA \u2014 Brannok\"");
  }
  EXPECT_TRUE(shell.opener->opened().empty());
}

TEST_F(NewWindows, WindowOpenYieldsNothing) {
  auto& shell = engine();
  EXPECT_EQ(shell.run("return window.open('qola://localhost/index.html') === null"), "true");
  EXPECT_EQ(shell.run("return window.open('https://example.com/') === null"), "true");
  shell.run(
      "const a = document.createElement('a'); a.href = 'qola://localhost/x'; a.target = '_blank';"
      "document.body.append(a); a.click(); a.remove(); return true");
  shell.pump(0.5);
  EXPECT_EQ(shell.uri(), "qola://localhost/index.html");
}

}  // namespace
}  // namespace qola::testing
