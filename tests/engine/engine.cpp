#include "engine.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/shell.hpp"
#include "host/invoke_protocol.hpp"
#include "host/save_dialog.hpp"
#include "page_driver.hpp"

namespace qola::testing {

namespace {

Engine* the_engine = nullptr;

// The dialog the shell is built with: the fake, or GTK's own for the cases that drive the real one.
class SwitchableDialog final : public host::SaveDialog {
 public:
  explicit SwitchableDialog(std::shared_ptr<host::SaveDialog> fake) : fake_(std::move(fake)) {}

  void show(host::SaveDialogRequest request,
            std::function<void(std::optional<std::string>)> done) override {
    (real_ ? real_ : fake_)->show(std::move(request), std::move(done));
  }
  void use_real(bool real) { real_ = real ? std::make_shared<host::GtkSaveDialog>() : nullptr; }

 private:
  std::shared_ptr<host::SaveDialog> fake_;
  std::shared_ptr<host::SaveDialog> real_;
};

SwitchableDialog* the_dialog = nullptr;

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

void Engine::use_real_dialog(bool real) {
  the_dialog->use_real(real);
}

bool Engine::settle(double timeout_seconds) {
  return wait_until(
      [&] {
        while (!dialog->open.empty()) dialog->answer(std::nullopt);
        return host->calls_in_flight().count() == 0;
      },
      timeout_seconds);
}

bool Engine::start_afresh() {
  if (!settle()) {
    std::fprintf(stderr, "calls of an earlier test are still running\n");
    return false;
  }
  dialog->forget();
  opener->forget();
  // A marker that only the old document holds tells the new document apart, even when the load
  // has not started by the time it is first looked for.
  run("window.__qolaOldDocument = true; return true");
  webkit_web_view_load_uri(view(), "qola://localhost/index.html");
  if (!wait_until([&] { return run("return window.__qolaOldDocument") == "undefined"; }) ||
      !wait_for_load()) {
    std::fprintf(stderr, "the interface document did not load afresh\n");
    return false;
  }
  return true;
}

std::string invoke(const std::string& command_js, const std::string& args_js,
                   double timeout_seconds) {
  return invoke_in_page(engine().view(), command_js, args_js, timeout_seconds);
}

std::vector<std::string> post_each(const std::vector<std::string>& messages,
                                   double timeout_seconds) {
  std::vector<std::string> outcomes;
  const std::string handler =
      std::string("window.webkit.messageHandlers.") + host::kInvokeHandlerName;
  for (const auto& message : messages) {
    outcomes.push_back(engine().run(R"JS(
      try {
        const answer = await )JS" + handler +
                                        ".postMessage(" + message + R"JS();
        if (answer === undefined) return 'undefined';
        if (answer && answer.rejected === true) return 'refused ' + answer.message;
        if (answer && answer.more === true) return 'more';
        if (answer && Array.isArray(answer.send)) return 'send ' + JSON.stringify(answer);
        return 'answered ' + JSON.stringify(answer && answer.value);
      } catch (error) {
        return 'threw ' + String(error);
      })JS",
                                    timeout_seconds));
  }
  return outcomes;
}

namespace {

gboolean record_key(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
  if (count < 2) return TRUE;
  auto* message = static_cast<JSCValue*>(g_value_get_object(&values[1]));
  if (message && jsc_value_is_object(message)) {
    JSCValue* key = jsc_value_object_get_property(message, "key");
    if (key && jsc_value_is_string(key)) {
      char* text = jsc_value_to_string(key);
      *static_cast<std::string*>(data) = text;
      g_free(text);
    }
    if (key) g_object_unref(key);
  }
  return TRUE;
}

}  // namespace

const std::string& invoke_key() {
  static std::string key;
  if (!key.empty()) return key;
  // An emission hook runs before the host's own handler; a refused call carries the key too.
  const guint signal =
      g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  const gulong hook = g_signal_add_emission_hook(
      signal, g_quark_from_string(host::kInvokeHandlerName), record_key, &key, nullptr);
  invoke("'save'", "{}");
  g_signal_remove_emission_hook(signal, hook);
  return key;
}

nlohmann::json save_random_bytes(std::size_t size, const std::string& name_js,
                                 double timeout_seconds) {
  const std::string result =
      engine().run("const size = " + std::to_string(size) + "; const name = " + name_js + R"JS(;
      const bytes = new Uint8Array(size);
      for (let at = 0; at < size; at += 65536) {
        crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
      }
      const digest = [...new Uint8Array(await crypto.subtle.digest("SHA-256", bytes))]
          .map((b) => b.toString(16).padStart(2, "0")).join("");
      const dataBase64 = bytes.toBase64();
      try {
        return { digest, length: dataBase64.length,
                 answer: await window.__QOLA_HOST__.core.invoke("save_export",
                                                                { name, dataBase64 }) };
      } catch (rejected) {
        return { digest, rejected };
      })JS",
                   timeout_seconds);
  if (!nlohmann::json::accept(result)) return nlohmann::json{{"script", result}};
  return nlohmann::json::parse(result);
}

void expect_no_command_reached() {
  EXPECT_TRUE(engine().dialog->requests.empty());
  EXPECT_TRUE(engine().opener->opened().empty());
}

void EngineTest::SetUp() {
  ASSERT_TRUE(engine().start_afresh());
}

void EngineTest::TearDown() {
  EXPECT_TRUE(engine().settle()) << "calls of this test were still running at its end";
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
  // The file chooser of the real-dialog cases stores its settings through GSettings; tests have no
  // session bus for it.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  auto dialog = std::make_shared<qola::testing::SwitchableDialog>(engine.dialog);
  qola::testing::the_dialog = dialog.get();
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
  // Started again by the storage test for one of its halves.
  constexpr std::string_view kStorageHalf = "--storage-half=";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind(kStorageHalf, 0) == 0) {
      const int code = qola::testing::storage_half(argument.substr(kStorageHalf.size()));
      std::fflush(stdout);
      std::_Exit(code);
    }
  }
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  // The engine's processes and any task still waiting end with this one.
  std::_Exit(result);
}
