/*
 * Checks that the host builds its windows and web views from the window entry and keeps navigation
 * on its own origin, by reading back what GTK, WebKit and the X server report. The MainWindow
 * tests look at the main window as started. WindowFromEntry makes a second window labelled probe
 * from an altered copy of the main entry and destroys it in TearDown. The Navigation and
 * NewWindows tests drive the page with scripts and watch the view's address. Window facts come
 * from x_window_facts, which reads the values the program requested.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/window_policy.hpp"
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

// A window made from a changed copy of the window entry follows every change: the host applies
// what the entry says, not a fixed set of its own.
class WindowFromEntry : public EngineTest {
 protected:
  void TearDown() override {
    // Destroys the probe so the next test starts with only the main window, and requires the host
    // to have forgotten it once destroyed.
    if (GtkWindow* window = engine().host->window("probe")) gtk_widget_destroy(GTK_WIDGET(window));
    EXPECT_EQ(engine().host->window("probe"), nullptr);
    EngineTest::TearDown();
  }

  // Makes the window "probe" from `entry` and waits until it is on the screen.
  static GtkWindow* make(host::WindowEntry entry) {
    // Forced to probe so TearDown finds it and it never takes the main window's label.
    entry.label = "probe";
    // The lambda lets a navigation through only when is_app_url accepts the address; new-window
    // requests go to deny_new_window.
    auto status = engine().host->create_window(
        entry, [](std::string_view address) { return app::is_app_url(address); },
        &app::deny_new_window);
    EXPECT_TRUE(status) << status.error();
    GtkWindow* window = engine().host->window("probe");
    EXPECT_NE(window, nullptr);
    if (window) {
      EXPECT_TRUE(engine().wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    }
    // Gives the window a moment after mapping before its facts are read.
    engine().pump(0.2);
    return window;
  }

  static host::WindowEntry main_entry() {
    return engine().host->context().config.app.windows.front();
  }

  static bool has(const std::vector<std::string>& states, const char* state) {
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  // A key press with Control held, as the keyboard delivers it to the view.
  static void press_with_control(WebKitWebView* view, guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // Takes a reference because gdk_event_free releases the event's window.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view))));
    event->key.keyval = keyval;
    event->key.state = GDK_CONTROL_MASK;
    // Sets the default seat's keyboard as the device, as a real key press carries one.
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    // Delivered straight to the view, so the zoom shortcut has acted by the time the zoom level is
    // read.
    gtk_widget_event(GTK_WIDGET(view), event);
    gdk_event_free(event);
  }
};

TEST_F(WindowFromEntry, AWindowFollowsAChangedEntry) {
  host::WindowEntry entry = main_entry();
  entry.title = "Probe window";
  entry.inner_size = {500, 400};
  entry.min_inner_size = {300, 200};
  entry.max_inner_size = host::Size{800, 700};
  entry.position = std::array<double, 2>{30, 40};
  entry.decorations = false;
  entry.closable = false;
  entry.focusable = false;
  entry.focused = false;
  entry.skip_taskbar = true;
  entry.always_on_top = true;
  entry.visible_on_all_workspaces = true;
  entry.background_colour = "#123456";
  entry.developer_tools = true;
  entry.zoom_hotkeys = true;
  GtkWindow* window = make(entry);
  ASSERT_NE(window, nullptr);
  WebKitWebView* view = engine().host->web_view("probe");

  const XWindowFacts facts = x_window_facts(window);
  EXPECT_EQ(facts.title, "Probe window");
  // Exact values, since with no window manager nothing moves or resizes the window.
  EXPECT_EQ(std::make_pair(facts.x, facts.y), std::make_pair(30, 40));
  EXPECT_EQ(std::make_pair(facts.width, facts.height), std::make_pair(500, 400));
  EXPECT_EQ(facts.min_size, std::make_optional(std::make_pair(300, 200)));
  EXPECT_EQ(facts.max_size, std::make_optional(std::make_pair(800, 700)));
  EXPECT_TRUE(has(facts.states, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has(facts.states, "_NET_WM_STATE_SKIP_TASKBAR"));
  EXPECT_TRUE(has(facts.states, "_NET_WM_STATE_STICKY"));
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_deletable(window));
  EXPECT_FALSE(gtk_window_get_accept_focus(window));
  EXPECT_FALSE(gtk_window_get_focus_on_map(window));
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
  GdkRGBA background{};
  webkit_web_view_get_background_color(view, &background);
  // #123456 gives 0x12 = 18, 0x34 = 52 and 0x56 = 86, so the colour prints as rgb(18,52,86).
  EXPECT_EQ(gdk_rgba_to_string(&background), std::string("rgb(18,52,86)"));

  // Zoom keys: on in the probe, off (the entry's value) in the main window.
  press_with_control(view, GDK_KEY_plus);
  // Control with plus zooms in; Control with 0 then sets the level back to exactly 1.0.
  EXPECT_GT(webkit_web_view_get_zoom_level(view), 1.0);
  press_with_control(view, GDK_KEY_0);
  EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
  press_with_control(engine().view(), GDK_KEY_plus);
  // The same key in the main window leaves the zoom at 1.0, since its entry keeps the zoom keys
  // off.
  EXPECT_EQ(webkit_web_view_get_zoom_level(engine().view()), 1.0);
}

TEST_F(WindowFromEntry, StatesAndFrameFollowTheEntry) {
  host::WindowEntry entry = main_entry();
  entry.resizable = false;
  entry.maximized = true;
  entry.always_on_bottom = true;
  entry.transparent = true;
  entry.developer_tools = false;
  GtkWindow* window = make(entry);
  ASSERT_NE(window, nullptr);
  const XWindowFacts facts = x_window_facts(window);
  EXPECT_FALSE(gtk_window_get_resizable(window));
  // A maximized request shows up as the vertical maximized state; always_on_bottom gives BELOW,
  // and ABOVE must not be set.
  EXPECT_TRUE(has(facts.states, "_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_TRUE(has(facts.states, "_NET_WM_STATE_BELOW"));
  EXPECT_FALSE(has(facts.states, "_NET_WM_STATE_ABOVE"));
  // Starts opaque white, so a zero alpha proves the call wrote a transparent colour.
  GdkRGBA background{1, 1, 1, 1};
  webkit_web_view_get_background_color(engine().host->web_view("probe"), &background);
  EXPECT_EQ(background.alpha, 0.0);
  // Transparency needs a 32-bit visual unless the screen offers no RGBA visual at all.
  EXPECT_TRUE(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(window))) == 32 ||
              gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))) == nullptr);
}

TEST_F(MainWindow, DeveloperToolsAreOff) {
  WebKitSettings* settings = webkit_web_view_get_settings(engine().view());
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
  // A view that is not ephemeral keeps its website data, such as local storage, between runs.
  EXPECT_FALSE(webkit_web_view_is_ephemeral(engine().view()));
}

TEST_F(Navigation, FirstLoadAndReloadStayOnTheOwnOrigin) {
  auto& shell = engine();
  EXPECT_EQ(shell.uri(), "qola://localhost/index.html");
  EXPECT_EQ(shell.run("return document.title"), "\"QOLA \u2014 Brannok\"");
  shell.run("window.__marker = 1; return true");
  webkit_web_view_reload(shell.view());
  // The address does not change on reload, so the marker vanishing is what shows the page was
  // loaded again.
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
    // Same address and marker still set: the page was neither left nor reloaded.
    EXPECT_EQ(shell.uri(), "qola://localhost/index.html");
    EXPECT_EQ(shell.run("return window.__marker"), "\"still here\"");
  }
}

// The own origin in its http and https forms (the local asset host, any port or user information)
// shows the same asset on the application's own scheme, in the window.
TEST_F(Navigation, OwnOriginWebAddressesShowTheAssetOnTheOwnOrigin) {
  auto& shell = engine();
  // Traces: host case is ignored, port and user information are dropped, path, query and fragment
  // are kept, and an empty path becomes /.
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
    // An undefined marker shows a fresh page was loaded, not the old one kept.
    EXPECT_EQ(shell.run("return window.__marker"), "undefined");
    EXPECT_EQ(shell.run("return document.title"), "\"QOLA \u2014 Brannok\"");
  }
  // None of these addresses was handed to the external opener.
  EXPECT_TRUE(shell.opener->opened().empty());
}

TEST_F(NewWindows, WindowOpenYieldsNothing) {
  auto& shell = engine();
  // window.open returns null for the own origin as well as for another one.
  EXPECT_EQ(shell.run("return window.open('qola://localhost/index.html') === null"), "true");
  EXPECT_EQ(shell.run("return window.open('https://example.com/') === null"), "true");
  shell.run(
      "const a = document.createElement('a'); a.href = 'qola://localhost/x'; a.target = '_blank';"
      "document.body.append(a); a.click(); a.remove(); return true");
  // Gives the _blank link time to act before checking that the view stayed on its page.
  shell.pump(0.5);
  EXPECT_EQ(shell.uri(), "qola://localhost/index.html");
}

}  // namespace
}  // namespace qola::testing
