#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes.hpp"
#include "host/host.hpp"
#include "page_driver.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace qola::testing {

// The shell as the program builds it, with only the save dialog and the system opener replaced,
// in a real window of the real engine. One per test process; EngineTest gives every test case a
// fresh start on it, so any subset of the cases, in any order, can share one process.
struct Engine {
  std::shared_ptr<FakeSaveDialog> dialog;
  std::shared_ptr<FakeOpener> opener;
  std::unique_ptr<host::Host> host;

  WebKitWebView* view() const;

  // Runs `body` as the body of an async function in the page's own world and answers
  // JSON.stringify of its result, or "error: <message>" when it throws.
  std::string run(const std::string& body, double timeout_seconds = 90);

  // Spins the main loop until `condition` holds; false on timeout.
  bool wait_until(const std::function<bool()>& condition, double timeout_seconds = 30);

  // Spins the main loop for a while.
  void pump(double seconds);

  // Waits until the page has finished loading its current document.
  bool wait_for_load(double timeout_seconds = 20);

  // The current address of the page.
  std::string uri() const;

  // Lets every call of the page that is still under way finish: dialogs still open are cancelled
  // until no call is left unanswered. False when calls are still running after `timeout_seconds`.
  bool settle(double timeout_seconds = 120);

  // Puts GTK's own save dialog in place of the fake (true) or the fake back (false).
  void use_real_dialog(bool real);

  // Settles, forgets what the fakes recorded and loads the interface document afresh, so the page
  // holds nothing of an earlier test. False (with the reason on standard error) when it fails.
  bool start_afresh();
};

// Calls `command_js` with `args_js` (JavaScript expressions) through the page's API object and
// answers JSON of {resolved: value} or {rejected: reason}.
std::string invoke(const std::string& command_js, const std::string& args_js,
                   double timeout_seconds = 20);

// Posts each message (a JavaScript expression) straight to the engine's handler, past the host's
// page script, and answers how each settled: "undefined" (dropped), "answered <JSON value>",
// "refused <message>", "more", "send <the reply as JSON>" or "threw <error>", one JSON text per
// message.
std::vector<std::string> post_each(const std::vector<std::string>& messages,
                                   double timeout_seconds = 20);

// The process's invoke key, as the host's page script attaches it to its calls (read where the
// engine hands a message to the host). The page itself has no way to read it; tests need it to
// forge near misses.
const std::string& invoke_key();

// The page makes `size` random bytes, takes their SHA-256 digest with the engine's own crypto and
// saves their Base64 text through the page's API object, with `name_js` (a JavaScript expression)
// as the name. Answers {digest, length (of the Base64 text), answer} or {digest, rejected}, or
// {script: <what run answered>} when the script itself failed.
nlohmann::json save_random_bytes(std::size_t size, const std::string& name_js,
                                 double timeout_seconds);

// Neither fake recorded anything: no call reached a command.
void expect_no_command_reached();

// One half of the storage test in a process of its own ("write" or "read"); answers the exit code.
int storage_half(const std::string& half);

// The base of every engine test case: it starts from a freshly loaded document with fakes that
// recorded nothing, and leaves no call of its own running for the next case.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

Engine& engine();

}  // namespace qola::testing
