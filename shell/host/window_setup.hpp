// Building one window and its web view from a window entry, one engine concern at a time. Every
// attribute of the entry that means something on this platform is applied here, from the entry;
// host/config.hpp lists the ones that do not, with the reason.
#pragma once

#include <string>
#include <vector>

#include "core/expected.hpp"
#include "host/config.hpp"
#include "host/owned.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace qola::host {

// A content manager of the view's own (so the view that receives a message is the view that sent
// it) with the invoke channel's message handler and `scripts` injected at document start into the
// top frame of own-origin pages only.
core::Result<GObjectPtr<WebKitUserContentManager>> make_content_manager(
    const std::vector<std::string>& scripts);

// The engine settings of the entry: developer tools, scripts, no windows opened by scripts.
GObjectPtr<WebKitSettings> make_settings(const WindowEntry& entry);

// What the entry says of the web view itself: background colour or transparency, zoom gestures,
// and whether dropped files reach the page.
void apply_view_entry(WebKitWebView* view, const WindowEntry& entry);

// What the entry says of the native window: title, sizes, placement, frame, focus and states.
void apply_window_entry(GtkWindow* window, const WindowEntry& entry);

// Shows the window (when the entry says it is visible) and gives the page the focus (when it says
// focused).
void show_window(GtkWindow* window, WebKitWebView* view, const WindowEntry& entry);

}  // namespace qola::host
