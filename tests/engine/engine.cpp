#include "engine.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "app/shell.hpp"
#include "host/save_dialog.hpp"
#include "page_driver.hpp"

namespace qola::testing {

namespace {

Engine* the_engine = nullptr;

}  // namespace

Engine& engine() {
  return *the_engine;
}

WebKitWebView* Engine::view() const {
  return host->web_view("main");
}

std::string Engine::run(const std::string& body, double timeout_seconds) {
  return run_in_page(view(), body, timeout_seconds);
}

bool Engine::wait_until(const std::function<bool()>& condition, double timeout_seconds) {
  return spin_until(condition, timeout_seconds);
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

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (CTest's discovery) needs no window.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  // Every test process gets its own home and XDG folders, so the engine writes no caches into the
  // real home and parallel processes share no storage. QOLA_TEST_DATA_HOME names a fixed data
  // folder for the tests that restart the shell over the same storage.
  qola::testing::use_private_folders("qola-engine", getenv("QOLA_TEST_DATA_HOME"));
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
