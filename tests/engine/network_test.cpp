// The web view never opens a network connection: every way a page has of reaching a server, aimed
// at loopback listeners of the test on 127.0.0.1 and [::1], over http and https, must leave the
// listeners without a single connection, while a connection the test makes itself is counted.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "engine.hpp"
#include "host/owned.hpp"

namespace qola::testing {
namespace {

using host::adopt;
using host::ErrorPtr;
using host::GObjectPtr;

// A TCP listener on a loopback address and a port of the system's choosing. Its connections are
// counted when the test drains the queue from the main loop: the kernel keeps every completed
// connection queued until it is accepted, also one the engine has already given up.
class Listener {
 public:
  explicit Listener(GSocketFamily family) : family_(family) {
    GError* error = nullptr;
    socket_ = adopt(g_socket_new(family, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    ErrorPtr owned_error(error);
    if (!socket_) return;
    auto loopback = adopt(g_inet_address_new_loopback(family));
    auto any_port = adopt(g_inet_socket_address_new(loopback.get(), 0));
    g_socket_set_listen_backlog(socket_.get(), 64);
    if (!g_socket_bind(socket_.get(), any_port.get(), FALSE, nullptr) ||
        !g_socket_listen(socket_.get(), nullptr)) {
      socket_.reset();
      return;
    }
    g_socket_set_blocking(socket_.get(), FALSE);
    auto local = adopt(g_socket_get_local_address(socket_.get(), nullptr));
    if (local) port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
  }

  bool listening() const { return socket_ && port_ != 0; }

  // The origin in URL form, e.g. "127.0.0.1:41234" or "[::1]:41234".
  std::string authority() const {
    return (family_ == G_SOCKET_FAMILY_IPV6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
  }

  // Accepts what is queued and answers how many connections arrived in all.
  int connections() {
    while (socket_) {
      auto peer = adopt(g_socket_accept(socket_.get(), nullptr, nullptr));
      if (!peer) break;
      ++count_;
    }
    return count_;
  }

  // The positive control: a plain connection of the test's own, with no proxy in between.
  bool connect_once() const {
    auto client =
        adopt(g_socket_new(family_, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    auto loopback = adopt(g_inet_address_new_loopback(family_));
    auto address = adopt(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(port_)));
    return client && g_socket_connect(client.get(), address.get(), nullptr, nullptr);
  }

 private:
  GSocketFamily family_;
  GObjectPtr<GSocket> socket_;
  unsigned port_ = 0;
  int count_ = 0;
};

// Each way a page has of reaching a server, and what stops it in the real document. The lockdown
// (every request of the engine goes to a proxy that refuses at once) stops all of them; the rows
// run a second time in a document without a policy to show that it does so on its own.
constexpr const char* kWays[] = {
    "preconnect",    // lockdown only: the policy does not cover connection hints
    "dns-prefetch",  // lockdown only; this engine resolves nothing for it even when unlocked
    "prefetch",      // lockdown; this engine fetches nothing for it even when unlocked
    "preload",       // policy (img-src) and lockdown
    "img",           // policy (img-src) and lockdown
    "fetch",         // policy (connect-src) and lockdown
    "websocket",     // policy (connect-src) and lockdown
    "eventsource",   // policy (connect-src) and lockdown
    "beacon",        // policy (connect-src) and lockdown
    "form-post",     // navigation filter and lockdown: the policy has no form-action
};

// One attempt per way, as the page makes it. Each answers how it ended: refused when the page
// itself stops it, failed when the engine does; hints and beacons give no answer and end at once.
// A listener answers nothing, so an attempt that reached one would wait for ever: each gives up
// after a while with "no answer".
constexpr char kAttempts[] = R"JS(
  const settle = (promise) => Promise.race(
      [promise, new Promise((resolve) => setTimeout(() => resolve("no answer"), 5000))]);
  const hint = (rel, url) => {
    const link = document.createElement("link");
    link.rel = rel;
    link.href = url;
    document.head.append(link);
    return "sent";
  };
  const ways = {
    preconnect: (url) => hint("preconnect", url),
    "dns-prefetch": (url) => hint("dns-prefetch", url),
    prefetch: (url) => hint("prefetch", url),
    preload: (url) => settle(new Promise((resolve) => {
      const link = document.createElement("link");
      link.rel = "preload";
      link.as = "image";
      link.onload = () => resolve("loaded");
      link.onerror = () => resolve("failed");
      link.href = url;
      document.head.append(link);
    })),
    img: (url) => settle(new Promise((resolve) => {
      const image = document.createElement("img");
      image.onload = () => resolve("loaded");
      image.onerror = () => resolve("failed");
      image.src = url;
      document.body.append(image);
    })),
    fetch: (url) => settle(fetch(url, { mode: "no-cors" }).then(() => "loaded", () => "failed")),
    websocket: (url) => settle(new Promise((resolve) => {
      const socket = new WebSocket(url.replace(/^http/, "ws"));
      socket.onopen = () => resolve("opened");
      socket.onerror = () => resolve("failed");
    })),
    eventsource: (url) => settle(new Promise((resolve) => {
      const source = new EventSource(url);
      source.onopen = () => resolve("opened");
      source.onerror = () => { source.close(); resolve("failed"); };
    })),
    beacon: (url) => navigator.sendBeacon(url, "beacon") ? "queued" : "refused",
  };
  const attempted = rows.filter((row) => row.way !== "form-post");
  const outcomes = await Promise.all(attempted.map(async (row) => {
    try {
      return row.way + " " + row.url + " " + await ways[row.way](row.url);
    } catch (error) {
      return row.way + " " + row.url + " refused: " + error.name;
    }
  }));
  // A form post navigates, and a later navigation would replace an earlier one: one at a time.
  for (const row of rows.filter((row) => row.way === "form-post")) {
    const form = document.createElement("form");
    form.method = "post";
    form.action = row.url;
    const field = document.createElement("input");
    field.name = "field";
    field.value = "value";
    form.append(field);
    document.body.append(form);
    form.submit();
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
  return outcomes;)JS";

// A document of the own origin that comes with no policy at all (the asset server sends one with
// every document; this one is handed to the view directly). Its inline script runs only because
// no policy is in force.
constexpr char kDocumentWithoutPolicy[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>without policy</title>"
    "<script>window.inlineScriptRan = true;</script></head><body></body></html>";
constexpr char kDocumentWithoutPolicyAddress[] = "qola://localhost/without-policy.html";

class NetworkLockdown : public EngineTest {
 protected:
  struct Row {
    std::string way;
    std::string url;
    std::unique_ptr<Listener> listener;
  };

  // Every row gets a listener of its own, so a connection shows which attempt made it.
  void open_listeners() {
    for (const char* way : kWays) {
      for (const char* scheme : {"http", "https"}) {
        for (GSocketFamily family : {G_SOCKET_FAMILY_IPV4, G_SOCKET_FAMILY_IPV6}) {
          auto listener = std::make_unique<Listener>(family);
          ASSERT_TRUE(listener->listening()) << "no loopback listener for " << way;
          std::string url = std::string(scheme) + "://" + listener->authority() + "/" + way;
          rows_.push_back(Row{way, std::move(url), std::move(listener)});
        }
      }
    }
  }

  // Makes every attempt in the current page and answers the page's account of them.
  std::string attempt_every_row() {
    std::string rows = "const rows = [";
    for (const Row& row : rows_) rows += "{way: \"" + row.way + "\", url: \"" + row.url + "\"},";
    rows += "];";
    return engine().run(rows + kAttempts, 60);
  }

  // Gives the engine time for late attempts, then has the test connect once to every listener:
  // each must count that one connection and no other.
  void expect_only_the_tests_own_connections() {
    engine().pump(1.0);
    for (Row& row : rows_) {
      EXPECT_EQ(row.listener->connections(), 0) << row.way << " reached " << row.url;
    }
    for (Row& row : rows_) ASSERT_TRUE(row.listener->connect_once()) << row.url;
    const bool counted = engine().wait_until([&] {
      for (Row& row : rows_) {
        if (row.listener->connections() < 1) return false;
      }
      return true;
    });
    ASSERT_TRUE(counted) << "a listener did not count the test's own connection";
    for (Row& row : rows_) {
      EXPECT_EQ(row.listener->connections(), 1) << row.way << " reached " << row.url;
    }
  }

  // Every attempt that can end must have ended, refused or failed, neither answered nor left
  // waiting on a listener that took it.
  static void expect_every_attempt_ended_unanswered(const std::string& outcomes) {
    ASSERT_EQ(outcomes.rfind("[", 0), 0u) << outcomes;
    for (const char* answered : {" loaded\"", " opened\"", " no answer\""}) {
      EXPECT_EQ(outcomes.find(answered), std::string::npos) << answered << " in " << outcomes;
    }
  }

  std::vector<Row> rows_;
};

TEST_F(NetworkLockdown, RealDocumentOpensNoConnection) {
  ASSERT_NO_FATAL_FAILURE(open_listeners());
  expect_every_attempt_ended_unanswered(attempt_every_row());
  EXPECT_EQ(engine().uri(), "qola://localhost/index.html") << "a form post left the page";
  expect_only_the_tests_own_connections();
}

// Without a policy only the lockdown (and, for form posts, the navigation filter) stands between
// the page and the listeners.
TEST_F(NetworkLockdown, DocumentWithoutPolicyOpensNoConnection) {
  ASSERT_NO_FATAL_FAILURE(open_listeners());
  webkit_web_view_load_html(engine().view(), kDocumentWithoutPolicy, kDocumentWithoutPolicyAddress);
  ASSERT_TRUE(engine().wait_for_load());
  ASSERT_EQ(engine().uri(), kDocumentWithoutPolicyAddress);
  ASSERT_EQ(engine().run("return window.inlineScriptRan === true"), "true")
      << "the document is under a policy, so the rows would not test the lockdown alone";
  expect_every_attempt_ended_unanswered(attempt_every_row());
  EXPECT_EQ(engine().uri(), kDocumentWithoutPolicyAddress) << "a form post left the page";
  expect_only_the_tests_own_connections();
}

// What never goes through the network process keeps working behind the lockdown: the own scheme,
// blob: and data: addresses.
TEST_F(NetworkLockdown, OwnSchemeBlobAndDataStillLoad) {
  EXPECT_EQ(engine().run(R"JS(
    const own = await fetch("/desktop-bridge.js");
    const blob = await (await fetch(URL.createObjectURL(new Blob(["from a blob"])))).text();
    const data = await (await fetch("data:text/plain,from%20data")).text();
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth);
      img.onerror = () => resolve("failed");
      img.src = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
    });
    return [own.status, blob, data, image];)JS"),
            R"j([200,"from a blob","from data",1])j");
}

}  // namespace
}  // namespace qola::testing
