#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "host/asset_protocol.hpp"
#include "host/config.hpp"
#include "host/context.hpp"
#include "host/in_flight.hpp"
#include "host/invocation.hpp"
#include "host/invoke_channel.hpp"
#include "host/owned.hpp"
#include "host/runtime.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace qola::host {

class Host;

// Decides one navigation of a web view's page, given the address as the engine parsed it.
using NavigationFilter = std::function<bool(std::string_view address)>;
// Answers a page's request to open a further window.
using NewWindowPolicy = std::function<NewWindowAnswer(std::string_view address)>;
// Run once when the event loop starts; creates the windows.
using SetupHook = std::function<core::Status(Host&)>;

// The web-view host over WebKitGTK: one engine context, windows with one web view each, the asset
// server on the own custom scheme, the invoke channel and the asynchronous runtime.
class Host {
 public:
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const Context& context() const { return context_; }
  const AssetServer& asset_server() const { return assets_; }
  Runtime& runtime() { return runtime_; }

  // Creates a window with its web view from `entry` and starts loading its address.
  core::Status create_window(const WindowEntry& entry, NavigationFilter navigation,
                             NewWindowPolicy new_window);

  // Runs the setup hook, then the event loop until the last window has closed. Returns the loop's
  // exit code. A failing setup hook is returned as its error.
  core::Result<int> run();

  // For programs that drive the loop themselves (tests, benchmarks): runs the setup hook only.
  core::Status run_setup_hook();

  // Page calls admitted past the key check and not yet answered, and long calls whose texts are
  // still arriving.
  const InFlight& calls_in_flight() const { return channel_.calls_in_flight(); }
  std::size_t long_calls_under_way() const { return channel_.long_calls_under_way(); }

  WebKitWebView* web_view(std::string_view label) const;
  GtkWindow* window(std::string_view label) const;

  struct WindowRecord;

 private:
  friend class HostBuilder;
  friend struct HostCallbacks;
  Host(Context context, std::string invoke_key, std::shared_ptr<CommandHandler> handler,
       SetupHook setup);

  void on_window_destroyed(WindowRecord& record);

  Context context_;
  std::string invoke_key_;
  std::shared_ptr<CommandHandler> handler_;
  SetupHook setup_hook_;
  Runtime runtime_;
  InvokeChannel channel_;
  AssetServer assets_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<WindowRecord>> windows_;
  bool loop_running_ = false;
};

class HostBuilder {
 public:
  // Draws the process's invoke key from the system's random source.
  static core::Result<HostBuilder> create();

  HostBuilder& invoke_handler(std::shared_ptr<CommandHandler> handler);
  HostBuilder& setup(SetupHook hook);

  // Opens the display and builds the host. Fails when no display can be opened.
  core::Result<std::unique_ptr<Host>> build(Context context) &&;

  const std::string& invoke_key() const { return invoke_key_; }

 private:
  explicit HostBuilder(std::string key) : invoke_key_(std::move(key)) {}
  std::string invoke_key_;
  std::shared_ptr<CommandHandler> handler_;
  SetupHook setup_ = [](Host&) { return core::ok(); };
};

}  // namespace qola::host
