// The invoke channel from the real page: the key check, the permission check, argument reading and
// many calls at once. The save dialog and the system opener are the fakes, so "reached a command"
// is what they recorded.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.hpp"

namespace qola::testing {
namespace {

using InvokeKey = EngineTest;
using InvokePermissions = EngineTest;
using InvokeArguments = EngineTest;
using InvokeConcurrency = EngineTest;

// Captures what the process writes to standard error between construction and text().
class StderrCapture {
 public:
  // Flushes stderr before redirecting so text already buffered in it is not written into the
  // capture file, then saves the current fd 2 with dup so restore() can put it back, and points fd
  // 2 at an anonymous temporary file.
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  // Restoring here means a test that fails before calling text() still gets its standard error
  // back.
  ~StderrCapture() { restore(); }

  // Restores first: the flush inside restore() pushes anything still buffered in stderr into the
  // file before it is read. The file is then rewound and read in 4096-byte chunks until fread
  // returns 0.
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      out.append(buffer, n);
    return out;
  }

 private:
  // saved_ at -1 marks "not redirected", so a second call (text() followed by the destructor)
  // returns at once. The flush must come before dup2, or buffered bytes would reach the real
  // stderr instead of the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// Messages posted straight to the handler, past the host's page script, so without the process's
// key. Each would reach a command if it were admitted.
TEST_F(InvokeKey, CallsWithoutTheProcessKeyReachNoCommand) {
  auto& shell = engine();
  // A cancel is queued in advance, so a save that got past the key check would return instead of
  // waiting on the dialog; expect_no_command_reached() then reports it.
  shell.dialog->scripted.push_back(std::nullopt);  // a save that got through would not hang
  // These are wrong keys of several lengths and types, a missing key, and a message that is not an
  // object. Each must be dropped with the same single log line.
  const char* messages[] = {
      "{key: 'x'.repeat(20), cmd: 'save_export', args: {name: 'a', dataBase64: ''}}",
      "{key: 'x'.repeat(20), cmd: 'open_external', args: {url: 'https://example.com/'}}",
      "{cmd: 'open_external', args: {url: 'https://example.com/'}}",
      "{key: '', cmd: 'open_external', args: {url: 'https://example.com/'}}",
      "{key: 'x', cmd: 'open_external', args: {url: 'https://example.com/'}}",
      "{key: 'x'.repeat(21), cmd: 'open_external', args: {url: 'https://example.com/'}}",
      "{key: 12345, cmd: 'open_external', args: {url: 'https://example.com/'}}",
      "'open_external'",
  };
  for (const char* message : messages) {
    SCOPED_TRACE(message);
    // A fresh capture for each message, so each one must log exactly one line.
    StderrCapture capture;
    const std::string answer = shell.run(
        "const answer = await window.webkit.messageHandlers.qolaInvoke.postMessage(" +
        std::string(message) + "); return answer === undefined ? 'settled: undefined' : answer;");
    // Without this wait, a command task queued by an admitted message might not have run yet, and
    // the check below would miss it.
    shell.pump(0.2);  // time for a task that should not exist to show itself
    EXPECT_EQ(capture.text(),
              "qola: ignored a command call that did not carry this process's invoke key\n");
    // run() answers in JSON, so the string comes back quoted.
    EXPECT_EQ(answer, "\"settled: undefined\"");
  }
  expect_no_command_reached();
}

// These names are near the granted ones: different case, surrounding spaces, a hyphen, camel case,
// empty, plugin-style names and __proto__. Each is tried with three argument shapes.
TEST_F(InvokePermissions, NamesOutsideTheGrantAreRefused) {
  for (const char* name : {"save", "open", "Save_export", "SAVE_EXPORT", "save_export ",
                           " open_external", "open-external", "saveExport", "",
                           "plugin:window|set_title", "plugin:window|title", "__proto__"}) {
    SCOPED_TRACE(name);
    // None of these names holds a quote or backslash, so wrapping it in quotes gives a valid
    // string literal.
    const std::string json = std::string("\"") + name + "\"";
    // Arguments a command would reject: the refusal comes first, nothing reads them.
    for (const char* args : {"{name: 'a', dataBase64: ''}", "5", "new ArrayBuffer(3)"}) {
      // The refusal echoes the name verbatim. For example, "save_export " gives "Command
      // save_export  not allowed by ACL", with two spaces.
      EXPECT_EQ(invoke(json, args),
                std::string("{\"rejected\":\"Command ") + name + " not allowed by ACL\"}");
    }
  }
  expect_no_command_reached();
}

// A page of the asset host on another port, or with user information, is another web origin with
// storage of its own: the window may show it, but its calls are refused like any other origin's,
// whether it reaches the handler through an API object or posts itself.
TEST_F(InvokePermissions, PagesOfAnotherOriginOnTheAssetHostAreRefused) {
  // The messages below carry the right key, so any refusal on the other origin comes from the
  // origin check, not the key check.
  const std::string key = js_literal(invoke_key());  // read on the own origin's page
  for (const char* page :
       {"qola://localhost:8080/index.html", "qola://user@localhost/index.html"}) {
    SCOPED_TRACE(page);
    engine().run(std::string("location.href = '") + page + "'; return true");
    // Waits for the new address and then for its load, so the posts below run on the other
    // origin's page.
    ASSERT_TRUE(engine().wait_until([&] { return engine().uri() == page; })) << engine().uri();
    ASSERT_TRUE(engine().wait_for_load());
    EXPECT_EQ(
        post_each({"{key: " + key + ", cmd: 'open_external', args: {url: 'https://a.example/'}}",
                   "{key: " + key + ", cmd: 'save_export', args: {name: 'a', dataBase64: ''}}"}),
        (std::vector<std::string>{"\"refused Command open_external not allowed by ACL\"",
                                  "\"refused Command save_export not allowed by ACL\""}));
    const std::string through_api = engine().run(
        "return window.__QOLA_HOST__ ? window.__QOLA_HOST__.core.invoke('open_external', "
        "{url: 'https://a.example/'}).catch((reason) => reason) : 'no API object'");
    // Either outcome passes: the refusal, or a page that was given no API object at all.
    EXPECT_TRUE(through_api == "\"Command open_external not allowed by ACL\"" ||
                through_api == "\"no API object\"")
        << through_api;
  }
  expect_no_command_reached();
}

TEST_F(InvokeArguments, WrongArgumentsAreRejectedBeforeTheCommandRuns) {
  // Each rejection names the first field that fails, so a missing name is reported before a
  // missing dataBase64. For example, {name: 'a'} fails on dataBase64, while null, a string or an
  // array fail on name.
  const std::string save = "invalid args `name` for command `save_export`: ";
  const std::string data = "invalid args `dataBase64` for command `save_export`: ";
  const std::string url = "invalid args `url` for command `open_external`: ";
  const struct {
    const char* command;
    const char* args;
    std::string rejection;
  } cases[] = {
      {"save_export", "{name: 'a'}", data + "command save_export missing required key dataBase64"},
      {"save_export", "{name: 'a', dataBase64: undefined}",
       data + "command save_export missing required key dataBase64"},
      {"save_export", "{name: 'a', database64: 'QQ=='}",
       data + "command save_export missing required key dataBase64"},
      {"save_export", "{name: 5}", save + "invalid type: integer `5`, expected a string"},
      {"save_export", "{name: -7, dataBase64: 'QQ=='}",
       save + "invalid type: integer `-7`, expected a string"},
      {"save_export", "{name: null, dataBase64: 'QQ=='}",
       save + "invalid type: null, expected a string"},
      {"save_export", "{name: true}", save + "invalid type: boolean `true`, expected a string"},
      {"save_export", "{name: 1.5}",
       save + "invalid type: floating point `1.5`, expected a string"},
      {"save_export", "{name: ['a']}", save + "invalid type: sequence, expected a string"},
      {"save_export", "{name: {a: 1}}", save + "invalid type: map, expected a string"},
      {"save_export", "{name: 'a', dataBase64: 0}",
       data + "invalid type: integer `0`, expected a string"},
      {"save_export", "{}", save + "command save_export missing required key name"},
      {"save_export", "null", save + "command save_export missing required key name"},
      {"save_export", "undefined", save + "command save_export missing required key name"},
      {"save_export", "'name'", save + "command save_export missing required key name"},
      {"save_export", "['a', 'QQ==']", save + "command save_export missing required key name"},
      {"save_export", "new ArrayBuffer(8)",
       save + "command save_export expected a value for key name but the IPC call used a bytes "
              "payload"},
      {"save_export", "new Uint8Array([1, 2])",
       save + "command save_export expected a value for key name but the IPC call used a bytes "
              "payload"},
      {"open_external", "{}", url + "command open_external missing required key url"},
      {"open_external", "{URL: 'https://example.com/'}",
       url + "command open_external missing required key url"},
      {"open_external", "{url: 7}", url + "invalid type: integer `7`, expected a string"},
      {"open_external", "{url: null}", url + "invalid type: null, expected a string"},
      {"open_external", "new ArrayBuffer(2)",
       url + "command open_external expected a value for key url but the IPC call used a bytes "
             "payload"},
  };
  // Each case must come back as a rejection with exactly the expected text.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(invoke(std::string("\"") + c.command + "\"", c.args),
              "{\"rejected\":\"" + c.rejection + "\"}");
  }
  // This gives time for any command task that slipped through to record something before the final
  // check.
  engine().pump(0.2);
  expect_no_command_reached();
}

TEST_F(InvokeArguments, ExtraKeysChangeNothing) {
  auto& shell = engine();
  // Only the exact-case url key is read. URL, name and dataBase64 are ignored. The address is
  // normalised: the scheme and host are lowercased and the space becomes %20.
  EXPECT_EQ(invoke("\"open_external\"",
                   "{extra: 1, URL: 'https://other.example/', url: 'HTTPS://Example.COM/a b?q#f', "
                   "name: {}, dataBase64: 5}"),
            "{\"resolved\":null}");
  EXPECT_EQ(shell.opener->opened(), std::vector<std::string>{"https://example.com/a%20b?q#f"});

  // The queued cancel makes the save answer null once the dialog request has been recorded.
  shell.dialog->scripted.push_back(std::nullopt);  // the user cancels
  EXPECT_EQ(invoke("\"save_export\"",
                   "{dataBase64: 'aGk=', Name: 'other.txt', url: 5, name: 'report.txt'}"),
            "{\"resolved\":null}");
  // The dialog is asked with name, not Name, and with a fixed title.
  ASSERT_EQ(shell.dialog->requests.size(), 1u);
  EXPECT_EQ(shell.dialog->requests[0].initial_name, "report.txt");
  EXPECT_EQ(shell.dialog->requests[0].title, "Save QOLA export");
}

// Each call runs as a task of its own; every one is answered, with its own outcome.
TEST_F(InvokeConcurrency, TwoHundredCallsAtOnceAreEachAnsweredOnce) {
  auto& shell = engine();
  // The i % 4 cycle gives 50 calls of each kind. Promise.allSettled keeps the call order, so
  // expected[i] lines up with settled[i].
  const std::string verdict = shell.run(R"JS(
    const calls = [];
    const expected = [];
    for (let i = 0; i < 200; ++i) {
      let url, outcome;
      switch (i % 4) {
        case 0: url = 'https://example.com/p/' + i; outcome = ['fulfilled', null]; break;
        case 1: url = 'ftp://example.com/' + i;
                outcome = ['rejected', 'Only web and email links are supported']; break;
        case 2: url = 'mailto:user' + i + '@example.com'; outcome = ['fulfilled', null]; break;
        default: url = 'not a link ' + i; outcome = ['rejected', 'Invalid link'];
      }
      calls.push(window.__QOLA_HOST__.core.invoke('open_external', { url }));
      expected.push(outcome);
    }
    const settled = await Promise.allSettled(calls);
    let wrong = 0;
    settled.forEach((s, i) => {
      const got = [s.status, s.status === 'fulfilled' ? s.value : s.reason];
      if (JSON.stringify(got) !== JSON.stringify(expected[i])) ++wrong;
    });
    return [settled.length, wrong];
  )JS",
                                        60);
  EXPECT_EQ(verdict, "[200,0]");  // calls settled, settled otherwise than expected
  // Lets the opener record every accepted launch before the list is compared.
  shell.pump(0.2);
  // The accepted calls are those with i % 4 equal to 0 or 2, 100 addresses in all. Both lists are
  // sorted because the tasks may finish in any order.
  std::vector<std::string> accepted;
  for (int i = 0; i < 200; ++i) {
    if (i % 4 == 0) accepted.push_back("https://example.com/p/" + std::to_string(i));
    if (i % 4 == 2) accepted.push_back("mailto:user" + std::to_string(i) + "@example.com");
  }
  auto opened = shell.opener->opened();
  std::sort(opened.begin(), opened.end());
  std::sort(accepted.begin(), accepted.end());
  EXPECT_EQ(opened, accepted);
  // No save_export call was made, so no dialog request may appear.
  EXPECT_TRUE(shell.dialog->requests.empty());
}

}  // namespace
}  // namespace qola::testing
