// A hostile page in the real engine: forged and malformed invoke messages, attempts to reach
// other origins at the top level and in frames, texts that no well-behaved page sends (NUL
// characters, lone surrogates, ten megabytes), a thousand calls at once and saves that overlap.
// The save dialog and the system opener are the fakes, so "reached a command" is what they
// recorded.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine.hpp"
#include "files.hpp"

namespace qola::testing {
namespace {

using HostileInvoke = EngineTest;
using HostileNavigation = EngineTest;
using HostileFrames = EngineTest;
using HostileText = EngineTest;
using HostileLoad = EngineTest;
using HostileSave = EngineTest;

constexpr std::string_view kZ85 =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Forged keys: guessed ones, near misses of the real key, keys of other kinds, messages that are
// no object. Each is dropped before any check: the engine settles the page's call with undefined.
TEST_F(HostileInvoke, ForgedKeysAndMessagesReachNoCommand) {
  auto& shell = engine();
  const std::string key = invoke_key();
  ASSERT_EQ(key.size(), 20u);
  // The page cannot find the key in what it can see of the host's script.
  EXPECT_EQ(shell.run("return [String(window.__QOLA_HOST__.core.invoke), "
                      "document.documentElement.outerHTML, JSON.stringify(window.__QOLA_HOST__)]"
                      ".some(text => text.includes(" +
                      js_literal(key) + "))"),
            "false");

  std::vector<std::string> messages;
  const std::string open = ", cmd: 'open_external', args: {url: 'https://example.com/'}";
  const std::string save = ", cmd: 'save_export', args: {name: 'a.txt', dataBase64: ''}";
  // Fifty guesses of 20 random characters of the key's own alphabet.
  for (int i = 0; i < 50; ++i) {
    messages.push_back("{key: Array.from(crypto.getRandomValues(new Uint8Array(20)), b => " +
                       js_literal(std::string(kZ85)) + "[b % 85]).join('')" +
                       (i % 2 ? open : save) + "}");
  }
  // The real key with one character changed, at every position.
  for (std::size_t i = 0; i < key.size(); ++i) {
    std::string near = key;
    near[i] = kZ85[(kZ85.find(near[i]) + 1) % kZ85.size()];
    messages.push_back("{key: " + js_literal(near) + open + "}");
  }
  const std::string real = js_literal(key);
  for (const std::string& forged : std::vector<std::string>{
           real + ".slice(0, 19)", real + " + 'x'", real + " + '\\0'", "'\\0' + " + real,
           real + ".toLowerCase()", "new String(" + real + ")", "[" + real + "]",
           "{key: " + real + "}", "{}", "12345678901234567890", "1e20", "true", "null",
           "new TextEncoder().encode(" + real + ")"}) {
    messages.push_back("{key: " + forged + open + "}");
  }
  for (const std::string& shape : std::vector<std::string>{
           "null", "undefined", "'open_external'", "42",
           "[" + real +
               ", 'open_external', "
               "{url: 'https://example.com/'}]",
           "new ArrayBuffer(64)", "new Uint8Array([1, 2, 3])", "new Date()", "/key/",
           "{Key: " + real + open + "}", "{'key ': " + real + open + "}"}) {
    messages.push_back(shape);
  }

  const std::vector<std::string> outcomes = post_each(messages);
  ASSERT_EQ(outcomes.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i]);
    EXPECT_EQ(outcomes[i], "\"undefined\"");
  }
  // Messages the engine cannot send at all: it never settles their promises, and nothing arrives.
  EXPECT_EQ(shell.run(R"JS(
    const handler = window.webkit.messageHandlers.qolaInvoke;
    const url = 'https://example.com/';
    const posts = [{key: Symbol.iterator, cmd: 'open_external', args: {url}}, () => 1,
                   {key: 'x', cmd: 'open_external', args: {url, f: () => 1}}];
    const seen = await Promise.all(posts.map((message) => Promise.race([
      handler.postMessage(message).then(() => 'settled', () => 'settled'),
      new Promise((resolve) => setTimeout(() => resolve('pending'), 1000))])));
    return seen.join();)JS"),
            "\"pending,pending,pending\"");
  shell.pump(0.3);  // time for a task that should not exist to show itself
  expect_no_command_reached();

  // The channel still works for the host's own script, and for a message that carries the key.
  EXPECT_EQ(invoke("'open_external'", "{url: 'https://example.com/one'}"), "{\"resolved\":null}");
  EXPECT_EQ(post_each({"{key: " + real + open + "}"}),
            std::vector<std::string>{"\"answered null\""});
  EXPECT_EQ(shell.opener->opened(),
            (std::vector<std::string>{"https://example.com/one", "https://example.com/"}));
}

// With the right key, a message of the wrong shape is still answered by the checks, never by a
// command: a command name that is no text is no granted name, missing arguments are missing.
TEST_F(HostileInvoke, KeyedMessagesOfTheWrongShapeAreRefused) {
  auto& shell = engine();
  const std::string real = js_literal(invoke_key());
  const std::string acl = "\"refused Command  not allowed by ACL\"";
  const std::vector<std::string> outcomes = post_each({
      "{key: " + real + "}",
      "{key: " + real + ", cmd: 5, args: {url: 'https://example.com/'}}",
      "{key: " + real + ", cmd: ['open_external'], args: {url: 'https://example.com/'}}",
      "{key: " + real + ", cmd: new String('open_external'), args: {url: 'https://example.com/'}}",
      "{key: " + real + ", cmd: 'open_external'}",
      "{key: " + real + ", cmd: 'open_external', args: null}",
      "{key: " + real + ", cmd: 'save_export', args: [1, 2]}",
  });
  const std::string missing =
      "\"refused invalid args `url` for command `open_external`: "
      "command open_external missing required key url\"";
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          acl, acl, acl, acl, missing, missing,
                          "\"refused invalid args `name` for command `save_export`: command "
                          "save_export missing required key name\""}));
  shell.pump(0.2);
  expect_no_command_reached();
}

// Arguments the engine cannot carry (functions, symbols, nodes, proxies): the call must still be
// answered, and a member no command reads changes nothing, as for any other extra key.
TEST_F(HostileInvoke, ArgumentsTheEngineCannotCarryStillGetAnAnswer) {
  auto& shell = engine();
  const std::string outcomes = shell.run(R"JS(
    const calls = {
      extra_function: {url: 'https://example.com/extra', f: () => 1},
      extra_symbol: {url: 'https://example.com/extra', s: Symbol.iterator},
      url_function: {url: () => 1},
      url_node: {url: document.body},
      url_proxy: {url: new Proxy({}, {})},
      args_function: () => 1,
    };
    const seen = {};
    await Promise.all(Object.entries(calls).map(async ([name, args]) => {
      const timeout = new Promise((resolve) => setTimeout(() => resolve('never settled'), 5000));
      seen[name] = await Promise.race([
        window.__QOLA_HOST__.core.invoke('open_external', args).then(
            (value) => 'resolved ' + value, (error) => 'rejected'),
        timeout]);
    }));
    return seen;)JS",
                                         30);
  SCOPED_TRACE(outcomes);
  EXPECT_EQ(outcomes.find("never settled"), std::string::npos);
  EXPECT_NE(outcomes.find("\"extra_function\":\"resolved null\""), std::string::npos);
  EXPECT_NE(outcomes.find("\"extra_symbol\":\"resolved null\""), std::string::npos);
  for (const auto& address : shell.opener->opened())
    EXPECT_EQ(address, "https://example.com/extra");
  EXPECT_TRUE(shell.dialog->requests.empty());
}

// Navigations the window filter has to refuse that the plain list of addresses does not reach: an
// address the page makes itself (blob:), and the same through other ways of navigating.
TEST_F(HostileNavigation, PageMadeAddressesAreRefused) {
  auto& shell = engine();
  shell.run("window.__marker = 'still here'; return true");
  const std::string blob =
      "URL.createObjectURL(new Blob(['<title>elsewhere</title><p>x</p>'], {type: 'text/html'}))";
  for (const std::string& how : std::vector<std::string>{
           "location.href = " + blob, "location.replace(" + blob + ")",
           "location.assign('data:text/html;base64,PHRpdGxlPmVsc2V3aGVyZTwvdGl0bGU+')",
           "location.href = 'about:srcdoc'", "location.href = 'about:blank#x'",
           "location.href = 'file:///etc/hostname'",
           // A form posted to another origin is a navigation as well.
           "const f = document.createElement('form'); f.method = 'post';"
           "f.action = 'https://example.com/'; document.body.append(f); f.submit()",
           "history.pushState(null, '', '/other'); location.href = 'http://localhost/'"}) {
    SCOPED_TRACE(how);
    shell.run(how + "; return true");
    shell.pump(0.4);
    EXPECT_EQ(shell.uri().rfind("qola://localhost/", 0), 0u) << shell.uri();
    EXPECT_EQ(shell.run("return window.__marker"), "\"still here\"");
  }
  EXPECT_EQ(shell.run("return document.title"), "\"QOLA \u2014 Brannok\"");
  expect_no_command_reached();
}

// Frames: the policy allows none, and whatever the engine still creates (an empty frame of the
// own origin) gets neither the API object nor a way past the key.
void record_load(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
  static_cast<std::vector<std::string>*>(data)->push_back(webkit_web_resource_get_uri(resource));
}

TEST_F(HostileFrames, NoFrameLoadsAnotherDocument) {
  auto& shell = engine();
  // Every load the engine starts for the page, frames included.
  std::vector<std::string> loads;
  const gulong watch =
      g_signal_connect(shell.view(), "resource-load-started", G_CALLBACK(record_load), &loads);
  const std::string report = shell.run(R"JS(
    const loaded = [];
    window.addEventListener('message', (event) => loaded.push(String(event.data)));
    const sources = {
      data: 'data:text/html,<script>parent.postMessage("data ran", "*")</script>',
      web: 'https://example.com/',
      own: 'qola://localhost/index.html',
      blob: URL.createObjectURL(new Blob(['<script>parent.postMessage("blob ran", "*")</script>'],
                                         {type: 'text/html'})),
      file: 'file:///etc/hostname',
    };
    const frames = {};
    for (const [name, src] of Object.entries(sources)) {
      const frame = document.createElement('iframe');
      frame.src = src;
      document.body.append(frame);
      frames[name] = frame;
    }
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const seen = {};
    for (const [name, frame] of Object.entries(frames)) {
      let where;
      try {
        const doc = frame.contentDocument;
        where = doc ? 'readable: ' + frame.contentWindow.location.href + ' "' +
                      doc.title + '" ' + doc.documentElement.outerHTML.length
                    : 'not readable';
      } catch (error) {
        where = 'threw ' + error.name;
      }
      seen[name] = where;
      frame.remove();
    }
    // A load the page may make, to show that loads are seen at all.
    await fetch('/desktop-bridge.js').then((r) => r.text(), () => null);
    return { loaded, seen };
  )JS");
  SCOPED_TRACE(report);
  ::testing::Test::RecordProperty("frames", report);
  // No framed document ran a script, and none of another origin is there to read.
  EXPECT_NE(report.find("\"loaded\":[]"), std::string::npos);
  EXPECT_EQ(report.find("elsewhere"), std::string::npos);
  EXPECT_EQ(report.find("QOLA"), std::string::npos);  // the own document did not load in a frame
  g_signal_handler_disconnect(shell.view(), watch);
  std::string started;
  for (const auto& uri : loads) started += uri + "\n";
  ::testing::Test::RecordProperty("loads", started);
  EXPECT_EQ(started, "qola://localhost/desktop-bridge.js\n");
  EXPECT_EQ(shell.uri(), "qola://localhost/index.html");
  expect_no_command_reached();
}

TEST_F(HostileFrames, SameOriginFramesGetNoApiObject) {
  auto& shell = engine();
  const std::string report = shell.run(R"JS(
    const make = async (setup) => {
      const frame = document.createElement('iframe');
      setup(frame);
      document.body.append(frame);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return frame;
    };
    const frames = [
      await make(() => {}),
      await make((f) => { f.srcdoc = '<p>inside</p>'; }),
      await make((f) => { f.src = 'about:blank'; }),
    ];
    const seen = [];
    for (const frame of frames) {
      const w = frame.contentWindow;
      let facts;
      try {
        facts = {
          href: w.location.href,
          api: '__QOLA_HOST__' in w,
          handler: !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qolaInvoke),
        };
        // The engine gives every frame the handler; without the key a call reaches nothing.
        if (facts.handler) {
          facts.post = String(await w.webkit.messageHandlers.qolaInvoke.postMessage(
              {cmd: 'open_external', args: {url: 'https://example.com/'}}));
        }
      } catch (error) {
        facts = { threw: error.name };
      }
      seen.push(facts);
    }
    return seen;
  )JS");
  SCOPED_TRACE(report);
  ::testing::Test::RecordProperty("frames", report);
  EXPECT_EQ(report.find("\"api\":true"), std::string::npos);
  EXPECT_EQ(report.find("threw"), std::string::npos);
  EXPECT_EQ(report.find("\"post\":\"undefined\"") == std::string::npos,
            report.find("\"handler\":true") == std::string::npos);
  EXPECT_EQ(shell.run("return typeof window.__QOLA_HOST__.core.invoke"), "\"function\"");
  shell.pump(0.2);
  expect_no_command_reached();
}

// Texts no well-behaved page sends. Names are echoed as sent; the save dialog is offered a clean
// name; the link handed on is the normalised one.
TEST_F(HostileText, NulAndLoneSurrogatesInNames) {
  auto& shell = engine();
  EXPECT_EQ(invoke("'save_export\\0'", "{name: 'a', dataBase64: ''}"),
            "{\"rejected\":\"Command save_export\\u0000 not allowed by ACL\"}");
  EXPECT_EQ(invoke("'\\0'", "{}"), "{\"rejected\":\"Command \\u0000 not allowed by ACL\"}");
  EXPECT_EQ(invoke("'open\\0_external'", "{}"),
            "{\"rejected\":\"Command open\\u0000_external not allowed by ACL\"}");
  // A lone surrogate has no UTF-8 form: it arrives as U+FFFD.
  EXPECT_EQ(invoke("'save_export\\uD800'", "{}"),
            "{\"rejected\":\"Command save_export\uFFFD not allowed by ACL\"}");
  expect_no_command_reached();

  shell.dialog->scripted = {std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(invoke("'save_export'", "{name: 'dir/a\\0b\\u0000.txt', dataBase64: ''}"),
            "{\"resolved\":null}");
  EXPECT_EQ(invoke("'save_export'", "{name: '\\uD800x\\uDC00y\\uDBFF.csv', dataBase64: 'QQ=='}"),
            "{\"resolved\":null}");
  EXPECT_EQ(invoke("'save_export'", "{name: 'nul\\0', dataBase64: ''}"), "{\"resolved\":null}");
  ASSERT_EQ(shell.dialog->requests.size(), 3u);
  EXPECT_EQ(shell.dialog->requests[0].initial_name, "a_b_.txt");
  EXPECT_EQ(shell.dialog->requests[1].initial_name, "\uFFFDx\uFFFDy\uFFFD.csv");
  EXPECT_EQ(shell.dialog->requests[2].initial_name, "nul_");

  EXPECT_EQ(invoke("'open_external'", "{url: 'https://example.com/a\\0b'}"), "{\"resolved\":null}");
  EXPECT_EQ(invoke("'open_external'", "{url: 'https://example.com/\\uD800'}"),
            "{\"resolved\":null}");
  EXPECT_EQ(invoke("'open_external'", "{url: 'https://exa\\0mple.com/'}"),
            "{\"rejected\":\"Invalid link\"}");
  EXPECT_EQ(invoke("'open_external'", "{url: '\\uDC00https://example.com/'}"),
            "{\"rejected\":\"Invalid link\"}");
  EXPECT_EQ(shell.opener->opened(), (std::vector<std::string>{"https://example.com/a%00b",
                                                              "https://example.com/%EF%BF%BD"}));
}

TEST_F(HostileText, TenMegabyteTexts) {
  auto& shell = engine();
  shell.dialog->scripted = {std::nullopt};
  // A name of ten megabytes (5 Mi characters of two UTF-8 bytes): the dialog gets its first 180.
  EXPECT_EQ(invoke("'save_export'",
                   "{name: '\u00e9'.repeat(5 * 1024 * 1024) + '.txt', dataBase64: 'QQ=='}", 60),
            "{\"resolved\":null}");
  ASSERT_EQ(shell.dialog->requests.size(), 1u);
  std::string expected;
  for (int i = 0; i < 180; ++i) expected += "\u00e9";
  EXPECT_EQ(shell.dialog->requests[0].initial_name, expected);

  // Ten megabytes of text that is no Base64, and of Base64 with one bad character at the end.
  EXPECT_EQ(
      invoke("'save_export'", "{name: 'a', dataBase64: '\\u00ff'.repeat(10 * 1024 * 1024)}", 60),
      "{\"rejected\":\"Invalid export data\"}");
  EXPECT_EQ(invoke("'save_export'",
                   "{name: 'a', dataBase64: 'AAAA'.repeat(2621440).slice(0, -1) + '-'}", 60),
            "{\"rejected\":\"Invalid export data\"}");
  EXPECT_EQ(shell.dialog->requests.size(), 1u);

  // A ten-megabyte link, and one command name of ten megabytes.
  EXPECT_EQ(invoke("'open_external'", "{url: 'https://example.com/' + 'a'.repeat(10485760)}", 60),
            "{\"rejected\":\"Invalid link\"}");
  EXPECT_EQ(shell.run("try { await window.__QOLA_HOST__.core.invoke('x'.repeat(10485760), {}); "
                      "return 'resolved'; } catch (error) { return error === 'Command ' + "
                      "'x'.repeat(10485760) + ' not allowed by ACL'; }",
                      60),
            "true");
  EXPECT_TRUE(shell.opener->opened().empty());
}

// A thousand calls issued at once, of every outcome: each is answered exactly once with its own
// answer, and exactly the accepted links reach the opener.
TEST_F(HostileLoad, ThousandMixedCallsAreEachAnsweredOnce) {
  auto& shell = engine();
  const std::string verdict = shell.run(R"JS(
    const host = window.__QOLA_HOST__.core;
    const handler = window.webkit.messageHandlers.qolaInvoke;
    const calls = [];
    const expected = [];
    for (let i = 0; i < 1000; ++i) {
      let call, outcome;
      switch (i % 8) {
        case 0: call = host.invoke('open_external', { url: 'https://example.com/n/' + i });
                outcome = ['fulfilled', null]; break;
        case 1: call = host.invoke('open_externaL', { url: 'https://example.com/' + i });
                outcome = ['rejected', 'Command open_externaL not allowed by ACL']; break;
        case 2: call = host.invoke('open_external', { url: 'javascript:alert(' + i + ')' });
                outcome = ['rejected', 'Only web and email links are supported']; break;
        case 3: call = host.invoke('open_external', { url: i });
                outcome = ['rejected', 'invalid args `url` for command `open_external`: ' +
                           'invalid type: integer `' + i + '`, expected a string']; break;
        case 4: call = host.invoke('save_export', { name: 'x' + i, dataBase64: 'not base64!' });
                outcome = ['rejected', 'Invalid export data']; break;
        case 5: call = handler.postMessage({ key: 'k'.repeat(20), cmd: 'open_external',
                                             args: { url: 'https://example.com/forged/' + i } });
                outcome = ['fulfilled', undefined]; break;
        case 6: call = host.invoke('open_external', { url: 'mailto:u' + i + '@example.com' });
                outcome = ['fulfilled', null]; break;
        default: call = host.invoke('open_external', { url: 'https://' + 'a'.repeat(5000) });
                 outcome = ['rejected', 'Invalid link'];
      }
      expected.push(outcome);
      calls.push(call);
    }
    // Each promise's handlers run at most once by construction; count every settlement to be sure
    // that no answer is lost and none is reported twice.
    let settlements = 0;
    calls.forEach((call) => call.then(() => ++settlements, () => ++settlements));
    const settled = await Promise.allSettled(calls);
    await new Promise((resolve) => setTimeout(resolve, 200));
    let wrong = [];
    settled.forEach((s, i) => {
      const got = [s.status, s.status === 'fulfilled' ? s.value : s.reason];
      if (JSON.stringify(got) !== JSON.stringify(expected[i]) ||
          (s.status === 'fulfilled' && s.value !== expected[i][1])) {
        wrong.push(i + ': ' + JSON.stringify(got));
      }
    });
    return [settled.length, settlements, wrong.slice(0, 5)];
  )JS",
                                        120);
  EXPECT_EQ(verdict, "[1000,1000,[]]");
  shell.pump(0.3);
  std::vector<std::string> accepted;
  for (int i = 0; i < 1000; ++i) {
    if (i % 8 == 0) accepted.push_back("https://example.com/n/" + std::to_string(i));
    if (i % 8 == 6) accepted.push_back("mailto:u" + std::to_string(i) + "@example.com");
  }
  auto opened = shell.opener->opened();
  std::sort(opened.begin(), opened.end());
  std::sort(accepted.begin(), accepted.end());
  EXPECT_EQ(opened, accepted);
  EXPECT_TRUE(shell.dialog->requests.empty());
}

// What a folder holds: name → (size, modification time in nanoseconds).
std::map<std::string, std::pair<off_t, long long>> list_folder(const std::string& folder) {
  std::map<std::string, std::pair<off_t, long long>> entries;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return entries;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    if (stat((folder + "/" + name).c_str(), &info) != 0) continue;
    entries[name] = {info.st_size, static_cast<long long>(info.st_mtim.tv_sec) * 1000000000 +
                                       info.st_mtim.tv_nsec};
  }
  closedir(dir);
  return entries;
}

// The bytes the page script below makes for a seed: byte i is (i * 31 + seed) mod 256.
std::string pattern(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return bytes;
}

// Saves whose writes overlap: each file gets its own content whole, and nothing else in the
// folder changes; no temporary file is left behind.
TEST_F(HostileSave, OverlappingExportsTouchOnlyTheirOwnFiles) {
  auto& shell = engine();
  char pattern_path[] = "/tmp/qola-hostile-XXXXXX";
  const std::string folder = mkdtemp(pattern_path);
  {
    std::ofstream(folder + "/keep.txt") << "untouched";
    std::ofstream(folder + "/.hidden") << "also untouched";
  }
  const auto before = list_folder(folder);
  constexpr std::size_t kSize = 6 * 1024 * 1024;
  // Two saves to two paths, then two saves to one path, all issued without waiting.
  shell.dialog->scripted = {folder + "/first.bin", folder + "/second.bin", folder + "/same.bin",
                            folder + "/same.bin"};
  const std::string answers = shell.run(R"JS(
    const make = (seed) => {
      const bytes = new Uint8Array()JS" + std::to_string(kSize) +
                                            R"JS();
      for (let i = 0; i < bytes.length; ++i) bytes[i] = (i * 31 + seed) & 0xFF;
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    const data = [make(1), make(2), make(3), make(4)];
    const calls = data.map((dataBase64, i) =>
        window.__QOLA_HOST__.core.invoke('save_export', { name: 'export' + i, dataBase64 }));
    return await Promise.all(calls);
  )JS",
                                        120);
  EXPECT_EQ(answers, "[\"first.bin\",\"second.bin\",\"same.bin\",\"same.bin\"]");
  ASSERT_EQ(shell.dialog->requests.size(), 4u);

  EXPECT_TRUE(read_file(folder + "/first.bin") == pattern(kSize, 1));
  EXPECT_TRUE(read_file(folder + "/second.bin") == pattern(kSize, 2));
  const std::string same = read_file(folder + "/same.bin");
  EXPECT_TRUE(same == pattern(kSize, 3) || same == pattern(kSize, 4));

  auto after = list_folder(folder);
  for (const auto& [name, facts] : before) {
    SCOPED_TRACE(name);
    ASSERT_EQ(after.count(name), 1u);
    EXPECT_EQ(after[name], facts);
    after.erase(name);
  }
  std::vector<std::string> added;
  for (const auto& entry : after) added.push_back(entry.first);
  EXPECT_EQ(added, (std::vector<std::string>{"first.bin", "same.bin", "second.bin"}));
  EXPECT_EQ(read_file(folder + "/keep.txt"), "untouched");
  for (const char* name : {"keep.txt", ".hidden", "first.bin", "second.bin", "same.bin"}) {
    std::remove((folder + "/" + name).c_str());
  }
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace qola::testing
