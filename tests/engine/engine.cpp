#include "engine.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "app/shell.hpp"
#include "host/save_dialog.hpp"

namespace qola::testing {

namespace {

Engine* the_engine = nullptr;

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
    if (jsc_value_is_undefined(value)) {
      call->text = "undefined";
    } else {
      gchar* json = jsc_value_to_json(value, 0);
      call->text = json ? json : "undefined";
      g_free(json);
    }
    g_object_unref(value);
  }
  call->done = true;
}

}  // namespace

Engine& engine() {
  return *the_engine;
}

WebKitWebView* Engine::view() const {
  return host->web_view("main");
}

std::string Engine::run(const std::string& body, double timeout_seconds) {
  CallResult call;
  webkit_web_view_call_async_javascript_function(view(), body.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_called, &call);
  if (!wait_until([&] { return call.done; }, timeout_seconds)) {
    // The callback still refers to `call`: keep the loop going until it lands.
    while (!call.done) g_main_context_iteration(nullptr, TRUE);
    return "error: timed out";
  }
  return call.text;
}

bool Engine::wait_until(const std::function<bool()>& condition, double timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_seconds));
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void Engine::pump(double seconds) {
  wait_until([] { return false; }, seconds);
}

bool Engine::wait_for_load(double timeout_seconds) {
  return wait_until([&] { return !webkit_web_view_is_loading(view()); }, timeout_seconds) &&
         run("return document.readyState") == "\"complete\"";
}

std::string Engine::uri() const {
  const char* address = webkit_web_view_get_uri(view());
  return address ? address : "";
}

}  // namespace qola::testing

// Every test process gets its own home and XDG folders, so the engine writes no caches into the
// real home and parallel processes share no storage. QOLA_TEST_DATA_HOME names a fixed data
// folder for the tests that restart the shell over the same storage.
static void use_private_folders() {
  char pattern[] = "/tmp/qola-engine-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (!root) return;
  const std::string base(root);
  for (const char* name : {"home", "data", "cache", "config", "state", "runtime"}) {
    g_mkdir_with_parents((base + "/" + name).c_str(), 0700);
  }
  setenv("HOME", (base + "/home").c_str(), 1);
  const char* fixed = getenv("QOLA_TEST_DATA_HOME");
  setenv("XDG_DATA_HOME", fixed && *fixed ? fixed : (base + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery) needs no window.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  use_private_folders();
  static qola::testing::Engine engine;
  engine.dialog = std::make_shared<qola::testing::FakeSaveDialog>();
  engine.opener = std::make_shared<qola::testing::FakeOpener>();
  // QOLA_TEST_REAL_DIALOG=1 puts GTK's own save dialog in place of the fake, for the tests that
  // drive it as a user would.
  std::shared_ptr<qola::host::SaveDialog> dialog = engine.dialog;
  if (const char* real = getenv("QOLA_TEST_REAL_DIALOG"); real && std::string(real) == "1") {
    dialog = std::make_shared<qola::host::GtkSaveDialog>();
    // The file chooser stores its settings through GSettings; tests have no session bus for it.
    setenv("GSETTINGS_BACKEND", "memory", 0);
  }
  engine.host = qola::app::start_shell(qola::app::CommandServices{dialog, engine.opener});
  qola::testing::the_engine = &engine;
  if (auto status = engine.host->run_setup_hook(); !status) {
    std::fprintf(stderr, "setup failed: %s\n", status.error().c_str());
    return 1;
  }
  if (!engine.wait_for_load(30)) {
    std::fprintf(stderr, "the interface document did not load\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  // The engine's processes and any task still waiting end with this one.
  std::_Exit(result);
}
