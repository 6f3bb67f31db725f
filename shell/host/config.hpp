#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace qola::host {

// Sizes and positions are logical pixels.
struct Size {
  double width = 0;
  double height = 0;
};

enum class FrameTheme { FollowSystem, Light, Dark };

// One window and its web view. Every attribute is spelt out, including those at their defaults, so
// that the record says in one place what the window is. The host applies each attribute that has a
// meaning with GTK 3 on X11 from the record (host/window_setup.cpp). These have none, and are kept
// only so that the record is whole:
//   created_at_startup_by_host  the host makes no window on its own; the setup hook makes them;
//   shadow                      drawn by the window manager or compositor, which GTK 3 does not
//                               ask for a server-side frame;
//   content_protected           X11 cannot keep a window's content from screen capture;
//   hidden_title                GTK 3 cannot hide the title in a server-side title bar;
//   browser_extensions          WebKitGTK loads no browser extensions.
struct WindowEntry {
  std::string_view label;
  std::string_view address;  // asset relative to the application's own origin
  std::string_view title;
  Size inner_size;
  Size min_inner_size;
  std::optional<Size> max_inner_size;
  std::optional<std::array<double, 2>> position;
  bool centred = false;
  bool created_at_startup_by_host = false;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  FrameTheme theme = FrameTheme::FollowSystem;
  std::optional<std::string_view> background_colour;
  bool native_file_drop = false;  // dropped files reach the page's own drag-and-drop handlers
  bool secure_origin = true;      // the page's origin is the secure form of the own origin
  bool developer_tools = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool javascript = true;
  // Everything else (user agent, proxy, data folder, extra arguments, parent, class name, effects,
  // background throttling, scroll bars, form filling) is the engine's default.
};

struct SecurityConfig {
  std::string_view content_security_policy;
  std::optional<std::string_view> dev_content_security_policy;
  std::vector<std::string_view> exempt_directives;
  bool freeze_prototype = false;
  bool asset_protocol = false;  // no file access from the page
  bool isolation_pattern = false;
  std::vector<std::string_view> capabilities;  // the grant comes from the permission set instead
  std::vector<std::pair<std::string_view, std::string_view>> extra_headers;
};

struct ApplicationSection {
  std::vector<WindowEntry> windows;
  SecurityConfig security;
  bool global_api_object = true;
  bool tray_icon = false;
  bool macos_private_api = false;
  bool linux_toolkit_app_id = false;
};

struct BuildSection {
  std::string_view frontend_dist;
  std::optional<std::string_view> dev_url;
};

struct BundleSection {
  std::vector<std::string_view> icons;  // packaging data; the running program reads none of it
};

// What the host answers a page's request to open a further window.
enum class NewWindowAnswer { Allow, Supply, Deny };

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  ApplicationSection app;
  BuildSection build;
  BundleSection bundle;
  std::vector<std::string_view> plugins;  // none configured
};

}  // namespace qola::host
