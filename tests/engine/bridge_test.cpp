// The page-side bridge inside the real shell: the real document, engine, invoke channel and
// commands, with only the save dialog and the system opener replaced.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine.hpp"
#include "files.hpp"

namespace qola::testing {
namespace {

using BridgeLimits = EngineTest;

namespace fs = std::filesystem;

constexpr char kIndex[] = "qola://localhost/index.html";

// Page helpers, defined once per page: random bytes and their SHA-256 as lower-case hex.
constexpr char kPageHelpers[] = R"JS(
  window.__hex = (buffer) =>
    [...new Uint8Array(buffer)].map((b) => b.toString(16).padStart(2, "0")).join("");
  window.__random = (size) => {
    const bytes = new Uint8Array(size);
    for (let at = 0; at < size; at += 65536) {
      crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
    }
    return bytes;
  };
  window.__digest = async (bytes) => __hex(await crypto.subtle.digest("SHA-256", bytes));
  window.__notice = () => {
    const box = document.getElementById("qola-desktop-notice");
    if (!box) return null;
    return { text: box.textContent, display: box.style.display,
             background: getComputedStyle(box).backgroundColor,
             role: box.getAttribute("role"), live: box.getAttribute("aria-live") };
  };
  window.__sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // A click as the user's pointer makes it: bubbling, cancelable; answers whether the default
  // action was prevented.
  window.__click = (element) => {
    const event = new MouseEvent("click", { bubbles: true, cancelable: true, view: window });
    element.dispatchEvent(event);
    return event.defaultPrevented;
  };
  window.__link = (href) => {
    const anchor = document.createElement("a");
    anchor.href = href;
    anchor.textContent = "link";
    document.body.append(anchor);
    return anchor;
  };
  return true;)JS";

class Bridge : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    char pattern[] = "/tmp/qola-bridge-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    ASSERT_EQ(run(kPageHelpers), "true");
  }
  void TearDown() override {
    EngineTest::TearDown();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  static Engine& shell() { return engine(); }
  static std::string run(const std::string& body, double timeout = 20) {
    return engine().run(body, timeout);
  }
  static bool dialogs_requested(std::size_t count) {
    return shell().wait_until([&] { return shell().dialog->requests.size() >= count; });
  }
  static bool notice_reads(const std::string& text) {
    return shell().wait_until(
        [&] { return run("const n = __notice(); return n && n.text") == js_literal(text); }, 10);
  }
  static bool opened_count(std::size_t count) {
    return shell().wait_until([&] { return shell().opener->opened().size() >= count; }, 10);
  }
  fs::path path(const char* name) const { return folder_ / name; }

  fs::path folder_;
};

TEST_F(Bridge, PublishesAFrozenDesktopObject) {
  EXPECT_EQ(run(R"JS(
    const d = window.QOLADesktop;
    return [typeof d, Object.isFrozen(d), Object.keys(d).sort().join(),
            typeof d.saveBlob, typeof d.whenIdle, d.saveBlob === QOLA.downloadBlob,
            d.whenIdle() instanceof Promise];)JS"),
            R"j(["object",true,"saveBlob,whenIdle","function","function",true,true])j");
}

// Started together, the saves still show one dialog at a time, in call order, and every caller
// gets its own answer: the chosen name, or null for a cancelled dialog.
TEST_F(Bridge, ExportsStartedTogetherOpenOneDialogAfterTheOther) {
  auto& dialog = *shell().dialog;
  ASSERT_EQ(run(R"JS(
    window.__all = Promise.all([
      QOLA.downloadBlob(new Blob(["first export"]), "a.txt"),
      QOLA.downloadBlob(new Blob(["second export"]), "b.txt"),
      QOLA.downloadText("third export", "c.txt"),
    ]);
    return true;)JS"),
            "true");
  ASSERT_TRUE(dialogs_requested(1));
  EXPECT_EQ(dialog.requests[0].initial_name, "a.txt");
  EXPECT_EQ(dialog.requests[0].title, "Save QOLA export");
  shell().pump(0.5);
  EXPECT_EQ(dialog.requests.size(), 1u) << "a second dialog opened while the first was open";

  dialog.answer(path("first.txt").string());
  ASSERT_TRUE(dialogs_requested(2));
  EXPECT_EQ(dialog.requests[1].initial_name, "b.txt");
  shell().pump(0.3);
  EXPECT_EQ(dialog.requests.size(), 2u);
  dialog.answer(std::nullopt);
  ASSERT_TRUE(dialogs_requested(3));
  EXPECT_EQ(dialog.requests[2].initial_name, "c.txt");
  dialog.answer(path("third.txt").string());

  EXPECT_EQ(run("return await __all"), R"j(["first.txt",null,"third.txt"])j");
  EXPECT_EQ(read_file(path("first.txt")), "first export");
  EXPECT_EQ(read_file(path("third.txt")), "third export");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
  EXPECT_EQ(run("return __notice().text"), js_literal("Saved third.txt"));
}

TEST_F(Bridge, ExportRejectedWithoutReasonFailsWithANotice) {
  EXPECT_EQ(run("return await QOLA.downloadBlob(Promise.reject(), 'x')"), "null");
  EXPECT_EQ(run("const n = __notice(); return [n.text, n.display, n.background, n.role, n.live]"),
            R"j(["Export failed: Export did not contain a file","block","rgb(134, 46, 52)",)j"
            R"j("status","polite"])j");
  EXPECT_TRUE(shell().dialog->requests.empty());
  // A rejection with a reason shows the reason; the queue goes on after failures.
  EXPECT_EQ(run("return await QOLA.downloadBlob(Promise.reject(new Error('No plot yet')), 'x')"),
            "null");
  EXPECT_EQ(run("return __notice().text"), js_literal("Export failed: No plot yet"));
  EXPECT_EQ(run("return document.querySelectorAll('#qola-desktop-notice').length"), "1");
  shell().dialog->scripted.push_back(path("after.txt").string());
  EXPECT_EQ(run("return await QOLA.downloadText('after', 'after.txt')"), js_literal("after.txt"));
  EXPECT_EQ(run("const n = __notice(); return [n.text, n.background]"),
            R"j(["Saved after.txt","rgb(24, 51, 56)"])j");
}

// Any reason a rejected export carries ends in a notice, also one that cannot be turned into text,
// and the saves queued behind it go on.
TEST_F(Bridge, EveryRejectionReasonEndsInANoticeAndLaterSavesGoOn) {
  const struct {
    const char* reason;
    const char* notice;
  } cases[] = {
      {"null", "Export failed: null"},
      {"0", "Export failed: 0"},
      {"''", "Export failed: "},
      {"false", "Export failed: false"},
      {"Object.create(null)", "Export failed: Unknown error"},
      {"{ toString() { throw new Error('no text'); } }", "Export failed: Unknown error"},
      {"{ [Symbol.toPrimitive]() { throw 1; } }", "Export failed: Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(
        run(std::string("return await QOLA.downloadBlob(Promise.reject(") + c.reason + "), 'x')"),
        "null");
    EXPECT_EQ(run("return __notice().text"), js_literal(c.notice));
  }
  // Started together: the failing one first, the good one behind it.
  shell().dialog->scripted.push_back(path("after.txt").string());
  EXPECT_EQ(run(R"JS(
    const failing = QOLA.downloadBlob(Promise.reject(Object.create(null)), "x");
    const good = QOLA.downloadText("after", "after.txt");
    return [await failing, await good];)JS"),
            R"j([null,"after.txt"])j");
  EXPECT_EQ(read_file(path("after.txt")), "after");
  EXPECT_TRUE(shell().dialog->requests.size() == 1u);
}

// A Blob's type may hold commas of its own; the content after the data URL's last comma is still
// the export's Base64.
TEST_F(Bridge, ABlobWhoseTypeHoldsCommasIsSavedWithItsBytes) {
  int n = 0;
  for (const char* type : {"text/csv; header=\"a,b\"", "a,b"}) {
    SCOPED_TRACE(type);
    const std::string name = "table-" + std::to_string(n++) + ".csv";
    shell().dialog->scripted.push_back(path(name.c_str()).string());
    const std::string digest = run(std::string(R"JS(
      const bytes = __random(100000);
      const answer = await QOLA.downloadBlob(new Blob([bytes], { type: ')JS") +
                                   type +
                                   R"JS(' }), "table.csv");
      return [answer, await __digest(bytes)];)JS");
    EXPECT_EQ(digest,
              "[" + js_literal(name) + "," + js_literal(sha256_of_file(path(name.c_str()))) + "]");
  }
}

// The page revokes the anchor's object URL at once, while an earlier dialog is still open: the
// bridge must have taken the bytes at the click.
TEST_F(Bridge, DownloadAnchorRevokedRightAfterTheClickIsStillSaved) {
  auto& dialog = *shell().dialog;
  ASSERT_EQ(run("window.__first = QOLA.downloadText('first', 'first.txt'); return true"), "true");
  ASSERT_TRUE(dialogs_requested(1));
  const std::string digest = run(R"JS(
    const bytes = __random(300000);
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    const anchor = document.createElement("a");
    anchor.href = url;
    anchor.download = "plot.png";
    document.body.append(anchor);
    anchor.click();
    anchor.remove();
    URL.revokeObjectURL(url);
    return await __digest(bytes);)JS");
  ASSERT_EQ(digest.size(), 66u) << digest;
  shell().pump(0.3);
  ASSERT_EQ(dialog.requests.size(), 1u);
  dialog.answer(path("first.txt").string());
  ASSERT_TRUE(dialogs_requested(2));
  EXPECT_EQ(dialog.requests[1].initial_name, "plot.png");
  dialog.answer(path("plot.png").string());
  EXPECT_EQ(run("await QOLADesktop.whenIdle(); return await __first"), js_literal("first.txt"));
  EXPECT_EQ(run("return __notice().text"), js_literal("Saved plot.png"));
  EXPECT_EQ(fs::file_size(path("plot.png")), 300000u);
  EXPECT_EQ(js_literal(sha256_of_file(path("plot.png"))), digest);
}

// A second notice replaces the first at once and gets its own full 6.5 s (real time).
TEST_F(Bridge, SecondNoticeReplacesTheFirstAndKeepsItsFullTime) {
  shell().dialog->scripted.push_back(path("kept.txt").string());
  shell().dialog->scripted.push_back(std::nullopt);
  EXPECT_EQ(
      run(R"JS(
    const out = [];
    await QOLA.downloadText("kept", "kept.txt");
    const first = performance.now();
    let n = __notice();
    out.push(n.text, n.display, n.background);
    await __sleep(1600);
    await QOLA.downloadText("dropped", "dropped.txt");
    const second = performance.now();
    n = __notice();
    out.push(n.text, n.display, n.background);
    // Past the first notice's 6.5 s, 5 s into the second's.
    await __sleep(Math.max(first + 6700, second + 5000) - performance.now());
    out.push(__notice().display);
    await __sleep(second + 6500 + 400 - performance.now());
    out.push(__notice().display);
    return out;)JS",
          30),
      R"j(["Saved kept.txt","block","rgb(24, 51, 56)",)j"
      R"j("Save cancelled — no file was written.","block","rgb(24, 51, 56)","block","none"])j");
  EXPECT_EQ(read_file(path("kept.txt")), "kept");
  EXPECT_FALSE(fs::exists(path("dropped.txt")));
}

TEST_F(Bridge, ExternalLinkClickGoesToTheOpenerOnce) {
  const std::string start = shell().uri();
  ASSERT_EQ(start, kIndex);
  // A click on the anchor, on an element inside it, and the anchor's own click operation.
  EXPECT_EQ(run(R"JS(
    const anchor = __link("https://example.com/x");
    const inner = document.createElement("span");
    inner.textContent = "inner";
    anchor.append(inner);
    window.__seen = 0;
    anchor.addEventListener("click", () => __seen++);
    return __click(anchor);)JS"),
            "true");
  ASSERT_TRUE(opened_count(1));
  shell().pump(0.5);
  EXPECT_EQ(shell().opener->opened(), std::vector<std::string>{"https://example.com/x"});
  EXPECT_EQ(run("return __click(document.querySelector('a span'))"), "true");
  ASSERT_TRUE(opened_count(2));
  EXPECT_EQ(run("document.querySelector('a').click(); return __seen"), "0");
  ASSERT_TRUE(opened_count(3));
  shell().pump(0.5);
  EXPECT_EQ(shell().opener->opened().size(), 3u);
  EXPECT_EQ(shell().uri(), start);
  EXPECT_EQ(run("return document.getElementById('qola-desktop-notice')"), "null");
}

// Own-origin http/https addresses are left to the web view, which shows the asset they name on
// the application's own scheme: the page goes there and nothing reaches the opener.
TEST_F(Bridge, OwnOriginWebAddressesStayInTheWindow) {
  for (const auto& [href, shown] : std::vector<std::pair<std::string, std::string>>{
           {"http://qola.invalid/", "qola://localhost/"},
           {"http://qola.invalid/x?y#z", "qola://localhost/x?y#z"},
           {"https://QOLA.INVALID:8080/x", "qola://localhost/x"},
           {"https://qola.invalid?q", "qola://localhost/?q"},
           {"HTTP://Qola.Invalid", "qola://localhost/"}}) {
    SCOPED_TRACE(href);
    ASSERT_TRUE(shell().start_afresh());
    ASSERT_EQ(run(kPageHelpers), "true");
    EXPECT_EQ(run("return __click(__link('" + href + "'))"), "false");
    EXPECT_TRUE(shell().wait_until([&] { return shell().uri() == shown; })) << shell().uri();
    ASSERT_TRUE(shell().wait_for_load());
  }
  EXPECT_TRUE(shell().opener->opened().empty());
}

TEST_F(Bridge, OwnOriginLinkNavigatesInTheWindow) {
  EXPECT_EQ(run("return __click(__link('#part'))"), "false");
  ASSERT_TRUE(
      shell().wait_until([] { return shell().uri() == "qola://localhost/index.html#part"; }));
  EXPECT_EQ(run("return __click(__link('qola://localhost/x?y#z'))"), "false");
  ASSERT_TRUE(shell().wait_until([] { return shell().uri() == "qola://localhost/x?y#z"; }));
  ASSERT_TRUE(shell().wait_for_load());
  EXPECT_TRUE(shell().opener->opened().empty());
}

// The own-origin test is textual: the local asset host right after "://", then the end or one of
// / : ? #. Anything else is another site, even when the real host is the local asset host.
TEST_F(Bridge, LookalikeAndUserInfoAddressesAreExternal) {
  struct Case {
    const char* href;
    const char* opened;
  };
  const Case cases[] = {
      {"https://qola.invalid.example.com/", "https://qola.invalid.example.com/"},
      {"https://qola.invalid@evil.example/", "https://qola.invalid@evil.example/"},
      {"https://user@qola.invalid/", "https://user@qola.invalid/"},
      {"http://qola.invalidx/", "http://qola.invalidx/"},
      {"HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  std::size_t count = 0;
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.href);
    EXPECT_EQ(run(std::string("return __click(__link('") + entry.href + "'))"), "true");
    ASSERT_TRUE(opened_count(++count));
    EXPECT_EQ(shell().opener->opened().back(), entry.opened);
  }
  shell().pump(0.3);
  EXPECT_EQ(shell().opener->opened().size(), count);
  EXPECT_EQ(shell().uri(), kIndex);
}

struct CreateCount {
  int count = 0;
  std::string uri;
};

GtkWidget* count_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* seen = static_cast<CreateCount*>(data);
  ++seen->count;
  seen->uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return nullptr;
}

TEST_F(Bridge, WindowOpenOfWebAddressesGoesToTheOpener) {
  // Counts what the web view is asked to open (after the shell's own handler, which refuses).
  CreateCount created;
  const gulong handler =
      g_signal_connect(shell().view(), "create", G_CALLBACK(&count_create), &created);

  EXPECT_EQ(run("return window.open('https://qola.invalid/')"), "null");
  ASSERT_TRUE(opened_count(1));
  EXPECT_EQ(shell().opener->opened().back(), "https://qola.invalid/");
  EXPECT_EQ(run("return window.open('mailto:someone@example.com', '_blank')"), "null");
  ASSERT_TRUE(opened_count(2));
  EXPECT_EQ(created.count, 0);

  // Not a web address: the web view gets it, and refuses the new window.
  EXPECT_EQ(run("return window.open('other.html')"), "null");
  shell().pump(0.5);
  EXPECT_EQ(created.count, 1);
  EXPECT_EQ(created.uri, "qola://localhost/other.html");
  EXPECT_EQ(shell().opener->opened().size(), 2u);
  EXPECT_EQ(shell().uri(), kIndex);
  g_signal_handler_disconnect(shell().view(), handler);
}

TEST_F(Bridge, FailedLaunchShowsTheLeadInOnce) {
  shell().opener->fail_with("No such file or directory (os error 2)");
  EXPECT_EQ(run("return __click(__link('https://example.com/'))"), "true");
  ASSERT_TRUE(notice_reads("Could not open link: No such file or directory (os error 2)"));
  EXPECT_EQ(run("const n = __notice(); return [n.display, n.background]"),
            R"j(["block","rgb(134, 46, 52)"])j");
  EXPECT_EQ(shell().opener->opened(), std::vector<std::string>{"https://example.com/"});
}

TEST_F(Bridge, RefusedAddressesShowInvalidLink) {
  for (const char* script :
       {"return window.open('http://')", "return window.open('https://exa mple.com/')",
        "return window.open('https://example.com/' + 'a'.repeat(5000))"}) {
    SCOPED_TRACE(script);
    run("const box = document.getElementById('qola-desktop-notice');"
        "if (box) box.textContent = ''; return true");
    EXPECT_EQ(run(script), "null");
    EXPECT_TRUE(notice_reads("Could not open link: Invalid link"));
  }
  EXPECT_TRUE(shell().opener->opened().empty());
}

// In a document without the namespace object, links and download anchors are still taken over,
// QOLADesktop is not published and the bridge's script fails with its own message. The shell
// serves only its embedded document, so the namespace is kept from existing by a page script
// that runs before the document's own scripts and swallows the assignment to window.QOLA.
TEST_F(Bridge, WithoutTheNamespaceLinksAndDownloadsAreStillTakenOver) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shell().view());
  WebKitUserScript* script = webkit_user_script_new(
      R"JS(
      window.__errors = [];
      window.addEventListener("error", (event) => window.__errors.push(event.message));
      Object.defineProperty(window, "QOLA", { get() { return undefined; }, set(value) {},
                                              configurable: true });)JS",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The script must not outlive this case: later cases load the document afresh.
  struct RemoveScript {
    WebKitUserContentManager* content;
    WebKitUserScript* script;
    ~RemoveScript() {
      webkit_user_content_manager_remove_script(content, script);
      webkit_user_script_unref(script);
    }
  } remove_script{content, script};
  run("window.__marker = 1; return true");
  webkit_web_view_reload(shell().view());
  ASSERT_TRUE(shell().wait_until([] { return run("return window.__marker") == "undefined"; }));
  ASSERT_TRUE(shell().wait_for_load());
  ASSERT_EQ(run(kPageHelpers), "true");

  EXPECT_EQ(run("return [typeof QOLA, typeof QOLADesktop, typeof __QOLA_HOST__]"),
            R"j(["undefined","undefined","object"])j");
  const std::string errors = run("return __errors.join('|')");
  EXPECT_NE(errors.find("QOLA was not initialized before the desktop bridge"), std::string::npos)
      << errors;

  EXPECT_EQ(run("return __click(__link('https://example.com/y'))"), "true");
  ASSERT_TRUE(opened_count(1));
  EXPECT_EQ(shell().opener->opened().back(), "https://example.com/y");

  shell().dialog->scripted.push_back(path("anchor.txt").string());
  EXPECT_EQ(run(R"JS(
    const anchor = document.createElement("a");
    anchor.href = URL.createObjectURL(new Blob(["from an anchor"]));
    anchor.download = "anchor.txt";
    anchor.click();
    return true;)JS"),
            "true");
  ASSERT_TRUE(dialogs_requested(1));
  ASSERT_TRUE(notice_reads("Saved anchor.txt"));
  EXPECT_EQ(read_file(path("anchor.txt")), "from an anchor");
  EXPECT_EQ(shell().uri(), kIndex);
}

// The 256 MiB limit in the real engine: exactly 256 MiB goes through the whole path to the disk,
// one byte more is refused by the bridge before any native call. Slow (the big export alone takes
// several seconds), hence one test for both.
TEST_F(BridgeLimits, LargeExports) {
  auto& shell = engine();
  char pattern[] = "/tmp/qola-bridge-large-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  ASSERT_EQ(shell.run(kPageHelpers), "true");

  // Pseudo-random content (xorshift) is quick to make; the page computes its digest.
  const std::string digest = shell.run(R"JS(
    const size = 268435456;
    const bytes = new Uint8Array(size);
    const words = new Uint32Array(bytes.buffer);
    let x = 2463534242;
    for (let i = 0; i < words.length; i++) {
      x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
      words[i] = x;
    }
    window.__big = new Blob([bytes]);
    return await __digest(bytes);)JS",
                                       120);
  ASSERT_EQ(digest.size(), 66u) << digest;

  EXPECT_EQ(shell.run(R"JS(
    const over = new Blob([__big, new Uint8Array(1)]);
    return [over.size, await QOLA.downloadBlob(over, "over.bin")];)JS"),
            "[268435457,null]");
  EXPECT_EQ(shell.run("const n = __notice(); return [n.text, n.background]"),
            R"j(["Export failed: Desktop exports are limited to 256 MiB","rgb(134, 46, 52)"])j");
  EXPECT_TRUE(shell.dialog->requests.empty());

  const fs::path target = folder / "exact.bin";
  shell.dialog->scripted.push_back(target.string());
  EXPECT_EQ(shell.run("return await QOLA.downloadBlob(__big, 'exact.bin')", 180),
            js_literal("exact.bin"));
  ASSERT_EQ(shell.dialog->requests.size(), 1u);
  EXPECT_EQ(shell.dialog->requests[0].initial_name, "exact.bin");
  EXPECT_EQ(shell.run("return __notice().text"), js_literal("Saved exact.bin"));
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 268435456u);
  EXPECT_EQ(js_literal(sha256_of_file(target)), digest);

  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace qola::testing
