/*
 * Drives a WebKitGTK view from a test by iterating GLib's default main context. run_in_page starts
 * an async JavaScript call and spins until on_called fills a CallResult on its stack.
 * invoke_in_page builds on it to call a command through the page's API object.
 * on_dom_content_loaded relays a DOMContentLoaded event to a C++ callback through a script message
 * handler. use_private_folders must run before the engine starts so that HOME and the XDG
 * variables are read from the private folder.
 */
#include "page_driver.hpp"

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace qola::testing {

namespace {

// on_called sets text first and done last, so a waiter that sees done reads the final text.
struct CallResult {
  bool done = false;
  std::string text;
};

void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<CallResult*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    call->text = std::string("error: ") + (error ? error->message : "unknown");
    if (error) g_error_free(error);
  } else {
    // An undefined result has no JSON form, so it is reported as the word undefined.
    gchar* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    call->text = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  }
  call->done = true;
}

using ReadyCallback = std::function<void()>;

void on_ready_message(WebKitUserContentManager*, JSCValue*, gpointer data) {
  (*static_cast<ReadyCallback*>(data))();
}

}  // namespace

bool spin_until(const std::function<bool()>& condition, double timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_seconds));
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // When no event was ready, the loop sleeps half a millisecond instead of spinning the CPU.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

std::string run_in_page(WebKitWebView* view, const std::string& body, double timeout_seconds) {
  CallResult call;
  // No world name, arguments or cancellable are passed; &call is the callback's data, which is why
  // call must not go out of scope before done is set.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, on_called, &call);
  if (!spin_until([&] { return call.done; }, timeout_seconds)) {
    // The callback still refers to `call`: keep the loop going until it lands.
    while (!call.done) g_main_context_iteration(nullptr, TRUE);
    return "error: timed out";
  }
  return call.text;
}

std::string js_literal(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Only quotes and backslashes are escaped: a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string invoke_in_page(WebKitWebView* view, const std::string& command_js,
                           const std::string& args_js, double timeout_seconds) {
  // A thrown error is caught in the page and answered as {rejected: error}, so a rejected command
  // still comes back as JSON and not as an "error:" text.
  return run_in_page(view,
                     "try { return { resolved: await window.__QOLA_HOST__.core.invoke(" +
                         command_js + ", " + args_js +
                         ") }; } catch (error) { return { rejected: error }; }",
                     timeout_seconds);
}

std::string use_private_folders(const std::string& prefix, const char* data_home) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces XXXXXX in place, so pattern now holds the created folder's path.
  if (!mkdtemp(pattern.data())) return {};
  const std::string base = pattern;
  for (const char* name : {"home", "data", "cache", "config", "state", "runtime"}) {
    g_mkdir_with_parents((base + "/" + name).c_str(), 0700);
  }
  setenv("HOME", (base + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", data_home && *data_home ? data_home : (base + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
  return base;
}

void on_dom_content_loaded(WebKitUserContentManager* content, std::function<void()> ready) {
  // The handler name must match the one the injected script posts to.
  webkit_user_content_manager_register_script_message_handler(content, "qolaTestReady");
  // The callback lives as long as the connection.
  g_signal_connect_data(
      content, "script-message-received::qolaTestReady", G_CALLBACK(on_ready_message),
      new ReadyCallback(std::move(ready)),
      [](gpointer data, GClosure*) { delete static_cast<ReadyCallback*>(data); }, GConnectFlags{});
  // The script is injected at document start in the top frame only, so the listener is registered
  // before DOMContentLoaded can fire.
  WebKitUserScript* script = webkit_user_script_new(
      "document.addEventListener('DOMContentLoaded', () => "
      "window.webkit.messageHandlers.qolaTestReady.postMessage(0));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace qola::testing
