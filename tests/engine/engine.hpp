#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "fakes.hpp"
#include "host/host.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace qola::testing {

// The shell as the program builds it, with only the save dialog and the system opener replaced,
// in a real window of the real engine. One per test process: every test case runs in a process of
// its own (CTest runs them one by one), so each starts from a fresh shell.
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
};

Engine& engine();

}  // namespace qola::testing
