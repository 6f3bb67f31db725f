#include "host/window_setup.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "core/facts.hpp"
#include "host/invoke_protocol.hpp"

namespace qola::host {

namespace {

using UserScriptPtr = Owned<WebKitUserScript, webkit_user_script_unref>;

// Zoom steps of the keyboard and the mouse wheel when the entry turns zoom gestures on.
constexpr double kZoomStep = 1.1;
constexpr double kZoomMin = 0.3;
constexpr double kZoomMax = 5.0;

void zoom_by(WebKitWebView* view, double factor) {
  const double level = factor == 0 ? 1.0 : webkit_web_view_get_zoom_level(view) * factor;
  webkit_web_view_set_zoom_level(view, std::clamp(level, kZoomMin, kZoomMax));
}

gboolean on_zoom_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      zoom_by(WEBKIT_WEB_VIEW(widget), kZoomStep);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      zoom_by(WEBKIT_WEB_VIEW(widget), 1 / kZoomStep);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      zoom_by(WEBKIT_WEB_VIEW(widget), 0);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_zoom_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  if (event->direction == GDK_SCROLL_UP) zoom_by(WEBKIT_WEB_VIEW(widget), kZoomStep);
  if (event->direction == GDK_SCROLL_DOWN) zoom_by(WEBKIT_WEB_VIEW(widget), 1 / kZoomStep);
  return event->direction == GDK_SCROLL_UP || event->direction == GDK_SCROLL_DOWN;
}

// The frame functions a window manager offers (Motif hints), set once the window exists on the
// display: `data` holds the functions the entry takes away.
void on_realize_frame_functions(GtkWidget* widget, gpointer data) {
  gdk_window_set_functions(gtk_widget_get_window(widget),
                           static_cast<GdkWMFunction>(GDK_FUNC_ALL | GPOINTER_TO_INT(data)));
}

}  // namespace

core::Result<GObjectPtr<WebKitUserContentManager>> make_content_manager(
    const std::vector<std::string>& scripts) {
  auto content = adopt(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), kInvokeHandlerName, nullptr)) {
    return core::Result<GObjectPtr<WebKitUserContentManager>>::failure(
        "the invoke channel could not be registered with the web view");
  }
  // Only the top frame, and only pages of the own origin, get the API object and the key.
  const std::string own_pages = std::string(core::kAppOrigin) + "/*";
  const char* allow_list[] = {own_pages.c_str(), nullptr};
  for (const std::string& script : scripts) {
    UserScriptPtr user_script(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
  }
  return content;
}

GObjectPtr<WebKitSettings> make_settings(const WindowEntry& entry) {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), entry.developer_tools);
  webkit_settings_set_enable_javascript(settings.get(), entry.javascript);
  // A page never opens windows on its own; the new-window policy refuses the rest.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  return settings;
}

void apply_view_entry(WebKitWebView* view, const WindowEntry& entry) {
  GdkRGBA colour{};
  if (entry.transparent) {
    webkit_web_view_set_background_color(view, &colour);
  } else if (entry.background_colour) {
    const std::string text(*entry.background_colour);
    if (gdk_rgba_parse(&colour, text.c_str())) webkit_web_view_set_background_color(view, &colour);
  }
  // The engine itself zooms on no key and no wheel turn.
  if (entry.zoom_hotkeys) {
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_zoom_key), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_zoom_scroll), nullptr);
  }
  // The host raises no drop event of its own: a file dropped on the view reaches the page's own
  // drag-and-drop handlers, unless the entry gives drops to the host, which then takes none.
  if (entry.native_file_drop) gtk_drag_dest_unset(GTK_WIDGET(view));
}

void apply_window_entry(GtkWindow* window, const WindowEntry& entry) {
  const std::string title(entry.title);
  gtk_window_set_title(window, title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(entry.inner_size.width),
                              static_cast<int>(entry.inner_size.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(entry.min_inner_size.width);
  hints.min_height = static_cast<int>(entry.min_inner_size.height);
  int hint_mask = GDK_HINT_MIN_SIZE;
  if (entry.max_inner_size) {
    hints.max_width = static_cast<int>(entry.max_inner_size->width);
    hints.max_height = static_cast<int>(entry.max_inner_size->height);
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
  if (entry.position) {
    gtk_window_move(window, static_cast<int>((*entry.position)[0]),
                    static_cast<int>((*entry.position)[1]));
  } else if (entry.centred) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }

  gtk_window_set_resizable(window, entry.resizable);
  gtk_window_set_decorated(window, entry.decorations);
  gtk_window_set_deletable(window, entry.closable);
  gtk_window_set_accept_focus(window, entry.focusable);
  gtk_window_set_focus_on_map(window, entry.focused);
  gtk_window_set_skip_taskbar_hint(window, entry.skip_taskbar);
  gtk_window_set_keep_above(window, entry.always_on_top);
  gtk_window_set_keep_below(window, entry.always_on_bottom);
  if (entry.visible_on_all_workspaces) gtk_window_stick(window);
  if (entry.maximized) gtk_window_maximize(window);
  if (entry.fullscreen) gtk_window_fullscreen(window);
  const int taken_away =
      (entry.maximizable ? 0 : GDK_FUNC_MAXIMIZE) | (entry.minimizable ? 0 : GDK_FUNC_MINIMIZE);
  if (taken_away != 0) {
    g_signal_connect(window, "realize", G_CALLBACK(on_realize_frame_functions),
                     GINT_TO_POINTER(taken_away));
  }
  if (entry.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(GTK_WIDGET(window), rgba);
      gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }
  }
  if (entry.theme != FrameTheme::FollowSystem) {
    // GTK 3 chooses light or dark for the whole program; it has one window.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 entry.theme == FrameTheme::Dark, nullptr);
  }
}

void show_window(GtkWindow* window, WebKitWebView* view, const WindowEntry& entry) {
  gtk_widget_show(GTK_WIDGET(view));
  if (!entry.visible) return;
  gtk_widget_show(GTK_WIDGET(window));
  if (entry.focused) {
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
}

}  // namespace qola::host
