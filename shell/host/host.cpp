#include "host/host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <exception>

#include "core/facts.hpp"
#include "core/origin.hpp"
#include "core/z85.hpp"
#include "host/asset_protocol.hpp"
#include "host/network_lockdown.hpp"
#include "host/random_source.hpp"
#include "host/window_icon.hpp"
#include "host/window_setup.hpp"

namespace qola::host {

struct Host::WindowRecord {
  Host* host = nullptr;
  std::string label;
  // Both belong to GTK: the window to its list of toplevels, the view to the window.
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

const char* request_uri(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

// Undoes connect_window_signals (below): from here on no signal of the window, its view or the
// view's content manager reaches the record.
void disconnect_window_signals(Host::WindowRecord& record) {
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(record.view),
                                       &record);
  g_signal_handlers_disconnect_by_data(record.view, &record);
  g_signal_handlers_disconnect_by_data(record.window, &record);
}

// The host that runs when the application registers no command handler of its own: it knows no
// command, so every admitted call is answered as not found.
class NoCommands final : public CommandHandler {
 public:
  std::span<const std::string_view> keys_read(std::string_view) const override { return {}; }
  std::optional<std::string> check_announced(const Invocation&,
                                             const AnnouncedTexts&) const override {
    return std::nullopt;
  }
  bool dispatch(Invocation&, Runtime&) override { return false; }
};

}  // namespace

struct HostCallbacks {
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    return guarded("the navigation policy", [&]() -> gboolean {
      auto& record = *static_cast<Host::WindowRecord*>(data);
      switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
          const char* uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
          if (!uri || !record.navigation(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
          // An address of the own origin in its http or https form names an asset that this host
          // serves on its own scheme only: the page shows that asset there instead.
          if (auto own = core::asset_address_for(uri); own && *own != uri) {
            webkit_policy_decision_ignore(decision);
            webkit_web_view_load_uri(view, own->c_str());
            return TRUE;
          }
          webkit_policy_decision_use(decision);
          return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
          const char* uri = request_uri(webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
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
      const char* uri = request_uri(action);
      (void)record.new_window(uri ? uri : "");
      return nullptr;
    });
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    return guarded("the invoke channel", [&]() -> gboolean {
      auto& record = *static_cast<Host::WindowRecord*>(data);
      // The calling window and its origin are what the engine says of the receiving view, never
      // what the page sends.
      const char* page = webkit_web_view_get_uri(record.view);
      const MessageSource source{record.view, CallingWindow{record.label, record.window},
                                 page && core::is_app_origin(page)};
      record.host->channel_.receive(message, reply, source);
      return TRUE;
    });
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    guarded("following the page's loads", [&] {
      // Calls that the old document was still sending can never be completed.
      if (event == WEBKIT_LOAD_COMMITTED) {
        static_cast<Host::WindowRecord*>(data)->host->channel_.forget_page(view);
      }
    });
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    guarded("losing the page's process",
            [&] { static_cast<Host::WindowRecord*>(data)->host->channel_.forget_page(view); });
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    guarded("closing a window", [&] {
      auto& record = *static_cast<Host::WindowRecord*>(data);
      // The engine may keep the view's content manager and the view itself a little longer; no
      // late signal may reach the record that goes now.
      disconnect_window_signals(record);
      record.host->channel_.forget_page(record.view);
      record.host->on_window_destroyed(record);
    });
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // The engine's own downloads (its context menu's items) would write files without the page
    // or the user choosing a place; exports go through the save command instead.
    webkit_download_cancel(download);
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    guarded("the asset server", [&] { static_cast<Host*>(data)->assets_.serve(request); });
  }
};

namespace {

// The engine context, shared by the windows: persistent storage in folders of the program's own
// (none for a private window), no way onto the network, the web-process sandbox, the asset scheme
// (secure when the window entry asks for a secure own origin; CORS-enabled) and no downloads of the
// engine's own.
GObjectPtr<WebKitWebContext> make_web_context(const Context& context, Host* host) {
  const std::string identifier(context.config.identifier);
  CharsPtr data_dir(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  CharsPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
  const auto& windows = context.config.app.windows;
  const WindowEntry defaults;
  const WindowEntry& first = windows.empty() ? defaults : windows.front();
  // A private window keeps nothing: its storage lives and dies with the process.
  auto data_manager =
      adopt(first.incognito ? webkit_website_data_manager_new_ephemeral()
                            : webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                                              "base-cache-directory",
                                                              cache_dir.get(), nullptr));
  // QOLA never sends anything over a network; the engine must not either.
  close_network(data_manager.get());
  auto web_context = adopt(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  webkit_web_context_set_sandbox_enabled(web_context.get(), TRUE);
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(core::kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(),
                                         &HostCallbacks::on_asset_request, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  if (first.secure_origin) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  }
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  g_signal_connect(web_context.get(), "download-started",
                   G_CALLBACK(&HostCallbacks::on_download_started), nullptr);
  return web_context;
}

void connect_window_signals(Host::WindowRecord& record, WebKitUserContentManager* content) {
  const std::string message_signal =
      std::string("script-message-with-reply-received::") + kInvokeHandlerName;
  g_signal_connect(content, message_signal.c_str(), G_CALLBACK(&HostCallbacks::on_script_message),
                   &record);
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(&HostCallbacks::on_decide_policy),
                   &record);
  g_signal_connect(record.view, "create", G_CALLBACK(&HostCallbacks::on_create), &record);
  g_signal_connect(record.view, "load-changed", G_CALLBACK(&HostCallbacks::on_load_changed),
                   &record);
  g_signal_connect(record.view, "web-process-terminated",
                   G_CALLBACK(&HostCallbacks::on_web_process_terminated), &record);
  g_signal_connect(record.window, "destroy", G_CALLBACK(&HostCallbacks::on_destroy), &record);
}

}  // namespace

Host::Host(Context context, std::string invoke_key, std::shared_ptr<CommandHandler> handler,
           SetupHook setup)
    : context_(std::move(context)),
      invoke_key_(std::move(invoke_key)),
      handler_(handler ? std::move(handler) : std::make_shared<NoCommands>()),
      setup_hook_(std::move(setup)),
      runtime_(4),
      channel_(invoke_key_, context_.authority, *handler_, runtime_),
      assets_(context_) {
  web_context_ = make_web_context(context_, this);
  if (context_.default_window_icon) set_default_window_icon(*context_.default_window_icon);
}

Host::~Host() {
  for (auto& record : windows_) {
    disconnect_window_signals(*record);
    gtk_widget_destroy(GTK_WIDGET(record->window));
  }
  windows_.clear();
}

core::Status Host::create_window(const WindowEntry& entry, NavigationFilter navigation,
                                 NewWindowPolicy new_window) {
  std::vector<std::string> scripts;
  if (context_.config.app.global_api_object) {
    for (const auto& script : context_.page_api_scripts) {
      scripts.push_back(page_api_script(script, invoke_key_));
    }
  }
  auto content = make_content_manager(scripts);
  if (!content) return core::failed(content.error());
  auto settings = make_settings(entry);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                            "user-content-manager", content.value().get(),
                                            "settings", settings.get(), nullptr));
  if (!view) return core::failed("the web view could not be created");
  apply_view_entry(view, entry);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  apply_window_entry(window, entry);

  auto record = std::make_unique<WindowRecord>(WindowRecord{
      this, std::string(entry.label), window, view, std::move(navigation), std::move(new_window)});
  connect_window_signals(*record, content.value().get());
  windows_.push_back(std::move(record));

  show_window(window, view, entry);
  const std::string address = std::string(core::kAppOrigin) + "/" + std::string(entry.address);
  webkit_web_view_load_uri(view, address.c_str());
  return core::ok();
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

HostBuilder& HostBuilder::invoke_handler(std::shared_ptr<CommandHandler> handler) {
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
