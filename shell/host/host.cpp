#include "host/host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "core/host_names.hpp"
#include "core/origin.hpp"
#include "core/z85.hpp"
#include "host/asset_protocol.hpp"
#include "host/invoke_channel.hpp"
#include "host/network_lockdown.hpp"
#include "host/random_source.hpp"
#include "host/window_icon.hpp"

namespace qola::host {

struct Host::WindowRecord {
  Host* host = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  NavigationFilter navigation;
  NewWindowPolicy new_window;
};

namespace {

// No exception may unwind into GLib. A failure that reaches a callback is a fault of the program:
// it is reported on standard error and ends the process as a start-up failure does.
template <class F>
auto guarded(const char* where, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "qola: unexpected failure in %s: %s\n", where, error.what());
  } catch (...) {
    std::fprintf(stderr, "qola: unexpected failure in %s\n", where);
  }
  std::fflush(stderr);
  std::_Exit(101);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

struct HostCallbacks {
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    return guarded("the navigation policy", [&]() -> gboolean {
      auto& record = *static_cast<Host::WindowRecord*>(data);
      switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
          WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          const char* uri =
              webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          if (uri && record.navigation(uri)) {
            webkit_policy_decision_use(decision);
          } else {
            webkit_policy_decision_ignore(decision);
          }
          return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
          WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          const char* uri =
              webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          // This host supplies no further windows, whatever the policy answers.
          (void)record.new_window(uri ? uri : "");
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
          // A response the view cannot show would become a download behind the page's back.
          auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
          if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
          return FALSE;
        }
      }
      return FALSE;
    });
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    return guarded("the new-window policy", [&]() -> GtkWidget* {
      auto& record = *static_cast<Host::WindowRecord*>(data);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      (void)record.new_window(uri ? uri : "");
      return nullptr;
    });
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    return guarded("the invoke channel", [&]() -> gboolean {
      auto& record = *static_cast<Host::WindowRecord*>(data);
      record.host->on_invoke(record, value, reply);
      return TRUE;
    });
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    guarded("closing a window", [&] {
      auto& record = *static_cast<Host::WindowRecord*>(data);
      record.host->on_window_destroyed(record);
    });
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // The engine's own downloads (its context menu's items) would write files without the page
    // or the user choosing a place; exports go through the save command instead.
    webkit_download_cancel(download);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    guarded("the asset server",
            [&] { serve_asset_request(static_cast<Host*>(data)->context(), request); });
  }
};

Host::Host(Context context, std::string invoke_key, CommandHandler handler, SetupHook setup)
    : context_(std::move(context)),
      invoke_key_(std::move(invoke_key)),
      command_handler_(std::move(handler)),
      setup_hook_(std::move(setup)),
      runtime_(4) {
  const std::string identifier(context_.config.identifier);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  // Persistent (not ephemeral) storage in folders of the program's own, so that the page's local
  // storage and IndexedDB outlive the process.
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  close_network(data_manager);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(core::kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(),
                                         &HostCallbacks::on_asset_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(web_context_, "download-started",
                   G_CALLBACK(&HostCallbacks::on_download_started), nullptr);

  if (context_.default_window_icon) set_default_window_icon(*context_.default_window_icon);
}

Host::~Host() {
  for (auto& record : windows_) {
    if (record->window) {
      g_signal_handlers_disconnect_by_data(record->window, record.get());
      gtk_widget_destroy(GTK_WIDGET(record->window));
    }
  }
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
}

core::Status Host::create_window(const WindowEntry& entry, NavigationFilter navigation,
                                 NewWindowPolicy new_window) {
  auto record = std::make_unique<WindowRecord>();
  record->host = this;
  record->label = std::string(entry.label);
  record->navigation = std::move(navigation);
  record->new_window = std::move(new_window);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kInvokeHandlerName, nullptr)) {
    g_object_unref(content);
    return core::failed("the invoke channel could not be registered with the web view");
  }
  const std::string signal =
      std::string("script-message-with-reply-received::") + kInvokeHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&HostCallbacks::on_script_message),
                   record.get());
  if (context_.config.app.global_api_object) {
    // Only the top frame, and only pages of the own origin, get the API object and the key.
    const std::string own_pages = std::string(core::kAppOrigin) + "/*";
    const char* allow_list[] = {own_pages.c_str(), nullptr};
    for (const auto& script_template : context_.page_api_scripts) {
      const std::string script = replace_all(script_template, "@INVOKE_KEY@", invoke_key_);
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, entry.developer_tools);
  webkit_settings_set_enable_javascript(settings, entry.javascript);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  if (!view) return core::failed("the web view could not be created");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title(entry.title);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(entry.inner_size.width),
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
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                static_cast<GdkWindowHints>(hint_mask));
  if (entry.centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), entry.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), entry.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), entry.closable);
  gtk_window_set_accept_focus(GTK_WINDOW(window), entry.focusable);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), entry.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window), entry.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window), entry.always_on_bottom);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  record->window = GTK_WINDOW(window);
  record->view = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(&HostCallbacks::on_decide_policy),
                   record.get());
  g_signal_connect(view, "create", G_CALLBACK(&HostCallbacks::on_create), record.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&HostCallbacks::on_destroy), record.get());

  if (entry.visible) {
    gtk_widget_show_all(window);
    if (entry.focused) {
      gtk_window_present(GTK_WINDOW(window));
      gtk_widget_grab_focus(GTK_WIDGET(view));
    }
  }
  const std::string address = std::string(core::kAppOrigin) + "/" + std::string(entry.address);
  webkit_web_view_load_uri(view, address.c_str());
  windows_.push_back(std::move(record));
  return core::ok();
}

void Host::on_invoke(WindowRecord& record, void* value_pointer, void* reply_pointer) {
  auto* value = static_cast<JSCValue*>(value_pointer);
  auto* reply = static_cast<WebKitScriptMessageReply*>(reply_pointer);
  PageMessage message = read_page_message(value);
  if (message.key.size() != invoke_key_.size() ||
      std::memcmp(message.key.data(), invoke_key_.data(), invoke_key_.size()) != 0) {
    // Not from the host's own page script: dropped unanswered; the engine settles the call itself.
    std::fprintf(stderr,
                 "qola: ignored a command call that did not carry this process's invoke key\n");
    if (message.arguments) g_object_unref(message.arguments);
    return;
  }
  const char* page = webkit_web_view_get_uri(record.view);
  const bool own_origin = page && core::is_asset_origin(page);
  Responder responder = make_responder(reply);
  if (auto refusal =
          core::check_command(context_.authority, message.command, record.label, own_origin)) {
    if (message.arguments) g_object_unref(message.arguments);
    responder.reject(*refusal);
    return;
  }
  Invocation invocation{message.command, make_argument_object(message.arguments),
                        CallingWindow{record.label, record.window}, std::move(responder)};
  if (!command_handler_(invocation)) {
    invocation.responder.reject("Command " + message.command + " not found");
  }
}

void Host::on_window_destroyed(WindowRecord& record) {
  std::erase_if(windows_, [&](const auto& candidate) { return candidate.get() == &record; });
  if (windows_.empty() && loop_running_) gtk_main_quit();
}

core::Status Host::run_setup_hook() {
  return setup_hook_(*this);
}

core::Result<int> Host::run() {
  if (auto status = run_setup_hook(); !status) return core::Result<int>::failure(status.error());
  loop_running_ = true;
  if (!windows_.empty()) gtk_main();
  loop_running_ = false;
  return 0;
}

WebKitWebView* Host::web_view(std::string_view label) const {
  for (const auto& record : windows_) {
    if (record->label == label) return record->view;
  }
  return nullptr;
}

GtkWindow* Host::window(std::string_view label) const {
  for (const auto& record : windows_) {
    if (record->label == label) return record->window;
  }
  return nullptr;
}

core::Result<HostBuilder> HostBuilder::create() {
  auto bytes = random_key_bytes();
  if (!bytes) return core::Result<HostBuilder>::failure(bytes.error());
  auto key = core::z85_encode(bytes.value());
  if (!key) return core::Result<HostBuilder>::failure("the invoke key could not be encoded");
  return HostBuilder(std::move(*key));
}

HostBuilder& HostBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

HostBuilder& HostBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

core::Result<std::unique_ptr<Host>> HostBuilder::build(Context context) && {
  // GTK's plain initialisation ends the process with code 1 when there is no display; the
  // checking form lets a missing display be an ordinary start-up failure.
  if (!gtk_init_check(nullptr, nullptr)) {
    return core::Result<std::unique_ptr<Host>>::failure(
        "cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  return std::unique_ptr<Host>(
      new Host(std::move(context), std::move(invoke_key_), std::move(handler_), std::move(setup_)));
}

}  // namespace qola::host
