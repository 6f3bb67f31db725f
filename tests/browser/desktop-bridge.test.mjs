// The bridge's logic in Chromium, with a stand-in for the shell's host API object: it records every
// invoke call and answers it either at once (`auto`) or when the test says so.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { LOCAL_ASSET_HOST, launchBrowser, openPage, startServer } from "./harness.mjs";

const MAX_BYTES = 256 * 1024 * 1024;
const RED = "rgb(134, 46, 52)"; // #862e34
const TEAL = "rgb(24, 51, 56)"; // #183338
const CANCELLED = "Save cancelled — no file was written.";
const NOT_A_FILE = "Export did not contain a file";
const TOO_LARGE = "Desktop exports are limited to 256 MiB";

// The save_export call expected for `content` (bytes or text) under `name`.
const saveCall = (name, content) => ({
  name: "save_export",
  args: { name, dataBase64: Buffer.from(content).toString("base64") },
});

// Runs in the page before any of its scripts.
function fakeHost() {
  const calls = [];
  const fake = { calls, auto: null };
  fake.answer = (i, value) => calls[i].resolve(value);
  fake.reject = (i, reason) => calls[i].reject(reason);
  fake.log = () => calls.map(({ name, args }) => ({ name, args }));
  window.__fakeHost = fake;
  window.__QOLA_HOST__ = {
    core: {
      invoke(name, args) {
        return new Promise((resolve, reject) => {
          calls.push({ name, args, resolve, reject });
          if (fake.auto) Promise.resolve().then(() => fake.auto(name, args)).then(resolve, reject);
        });
      },
    },
  };
  // Spy on the window's own open, so the bridge takes the spy as the operation it falls back to.
  window.__opened = [];
  window.open = function (...args) {
    window.__opened.push(args.map(String));
    return "opened by the web view";
  };
}

// A document without the namespace object, to show what the bridge does when it is missing.
const BARE = `<!DOCTYPE html>
<meta charset="utf-8">
<title>bare</title>
<script src="desktop-bridge.js" defer></script>
<body>
<a id="out" href="https://example.com/page">out</a>
<a id="dl" download="note.txt" href="data:text/plain;base64,aGk=">download</a>
</body>`;

let server;
let browser;

before(async () => {
  server = await startServer({ "/bare.html": BARE });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openShellPage({ path = "/", userAgent, clock = false } = {}) {
  const opened = await openPage(browser.context, { initScript: fakeHost, userAgent });
  if (clock) await opened.page.clock.install();
  await opened.page.goto(server.origin + path);
  // An installed clock keeps running until paused; from here on only the test moves it.
  if (clock) await opened.page.clock.pauseAt((await opened.page.evaluate(() => Date.now())) + 1000);
  return opened;
}

const calls = (page) => page.evaluate(() => window.__fakeHost.log());
const waitForCalls = (page, count) =>
  page.waitForFunction((n) => window.__fakeHost.calls.length >= n, count);

function notice(page) {
  return page.evaluate(() => {
    const box = document.getElementById("qola-desktop-notice");
    if (!box) return null;
    return {
      text: box.textContent,
      children: box.children.length,
      background: box.style.backgroundColor,
      display: box.style.display,
      role: box.getAttribute("role"),
      live: box.getAttribute("aria-live"),
    };
  });
}

test("inside the shell the bridge publishes QOLADesktop and replaces downloadBlob", async () => {
  const { page, errors } = await openShellPage();
  const state = await page.evaluate(() => ({
    keys: Object.keys(window.QOLADesktop).sort(),
    frozen: Object.isFrozen(window.QOLADesktop),
    same: window.QOLADesktop.saveBlob === window.QOLA.downloadBlob,
    ownClick: Object.hasOwn(HTMLAnchorElement.prototype, "click"),
    notice: document.getElementById("qola-desktop-notice"),
  }));
  assert.deepEqual(state, {
    keys: ["saveBlob", "whenIdle"],
    frozen: true,
    same: true,
    ownClick: true,
    notice: null,
  });
  assert.deepEqual(errors, []);
  await page.close();
});

test("the style rule for the workshop's selects follows the user agent", async () => {
  const rule = "#geometryWorkshopDialog select { color-scheme: light; }";
  const cases = [
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", 1],
    ["mozilla/5.0 (x11; ubuntu; linux aarch64) applewebkit/605.1.15", 1],
    ["Mozilla/5.0 (X11; LINUX i686)", 1],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0", 0],
  ];
  for (const [userAgent, expected] of cases) {
    const { page, errors } = await openShellPage({ userAgent });
    const found = await page.evaluate(
      (text) => [...document.head.querySelectorAll("style")].filter((s) => s.textContent === text)
        .length,
      rule,
    );
    assert.equal(found, expected, userAgent);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test("saves run one after the other and each caller gets its own answer", async () => {
  const { page, errors } = await openShellPage();
  await page.evaluate(() => {
    window.first = QOLA.downloadBlob(new Blob(["one"]), "one.txt");
    window.second = QOLADesktop.saveBlob(new Blob([new Uint8Array([0, 255, 128])]), "two.bin");
    window.idle = QOLADesktop.whenIdle().then(() => "idle");
  });
  await waitForCalls(page, 1);
  // The second save waits for the first to settle.
  await page.waitForTimeout(150);
  assert.deepEqual(await calls(page), [saveCall("one.txt", "one")]);
  await page.evaluate(() => window.__fakeHost.answer(0, "one.txt"));
  await waitForCalls(page, 2);
  assert.equal((await notice(page)).text, "Saved one.txt");
  assert.deepEqual((await calls(page))[1], saveCall("two.bin", [0, 255, 128]));
  await page.evaluate(() => window.__fakeHost.answer(1, null));
  const results = await page.evaluate(async () => [await first, await second, await idle]);
  assert.deepEqual(results, ["one.txt", null, "idle"]);
  assert.deepEqual(await notice(page), {
    text: CANCELLED,
    children: 0,
    background: TEAL,
    display: "block",
    role: "status",
    live: "polite",
  });
  assert.deepEqual(errors, []);
  await page.close();
});

test("each save's outcome: its notice, its answer, and whether the host was called", async () => {
  const { page, errors } = await openShellPage();
  const sized = (size) => `new (class extends Blob { get size() { return ${size}; } })(['x'])`;
  const failed = (text) => ({ shows: "Export failed: " + text, background: RED, result: null });
  const saved = (name) => ({ shows: "Saved " + name, background: TEAL, result: name });
  // `host` is how the stand-in answers save_export; without it the host must not be called.
  const cases = [
    ["rejected without a reason", "Promise.reject()", null, failed(NOT_A_FILE)],
    ["rejected with an error", "Promise.reject(new Error('No atoms'))", null, failed("No atoms")],
    // Falsy reasons are reasons; reasons that cannot become text still end in a notice, and the
    // saves behind them go on.
    ["rejected with null", "Promise.reject(null)", null, failed("null")],
    ["rejected with 0", "Promise.reject(0)", null, failed("0")],
    ["rejected with an empty text", "Promise.reject('')", null, failed("")],
    ["rejected with false", "Promise.reject(false)", null, failed("false")],
    ["a reason without a prototype", "Promise.reject(Object.create(null))", null,
     failed("Unknown error")],
    ["a reason whose toString throws",
     "Promise.reject({ toString() { throw new Error('no text'); } })", null,
     failed("Unknown error")],
    ["a reason whose Symbol.toPrimitive throws",
     "Promise.reject({ [Symbol.toPrimitive]() { throw 1; } })", null, failed("Unknown error")],
    ["a reason whose message getter throws",
     "Promise.reject({ get message() { throw 1; } })", null, failed("Unknown error")],
    ["not a Blob", "'just text'", null, failed(NOT_A_FILE)],
    ["one byte too large", sized(MAX_BYTES + 1), null, failed(TOO_LARGE)],
    ["exactly the limit", sized(MAX_BYTES), { answer: "big.bin" }, saved("big.bin")],
    ["a promise of a Blob", "Promise.resolve(new Blob(['x']))", { answer: "x" }, saved("x")],
    ["a File", "new File(['f'], 'f.txt')", { answer: "f.txt" }, saved("f.txt")],
    ["an empty answer", "new Blob(['x'])", { answer: "" }, { ...saved(""), shows: CANCELLED }],
    ["a bare rejection text", "new Blob(['x'])", { reject: "Disk full." }, failed("Disk full.")],
    ["an error object", "new Blob([])", { reject: { message: "No way." } }, failed("No way.")],
  ];
  for (const [label, expr, host, expected] of cases) {
    const before = (await calls(page)).length;
    const pending = page.evaluate((expr) => QOLA.downloadBlob(eval(expr), "export.bin"), expr);
    if (host) {
      await waitForCalls(page, before + 1);
      await page.evaluate(
        ([n, host]) =>
          "reject" in host
            ? window.__fakeHost.reject(n, host.reject)
            : window.__fakeHost.answer(n, host.answer),
        [before, host],
      );
    }
    const result = await pending;
    const shown = await notice(page);
    assert.deepEqual(
      { shows: shown.text, background: shown.background, result },
      expected,
      label,
    );
    assert.equal((await calls(page)).length, before + (host ? 1 : 0), label);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test("names and content reach save_export as given", async () => {
  const { page } = await openShellPage();
  await page.evaluate(() => {
    window.__fakeHost.auto = (name, args) => args.name;
  });
  const bytes = Array.from({ length: 300 }, (_, i) => (i * 31) % 256);
  await page.evaluate(async (data) => {
    await QOLA.downloadBlob(new Blob([new Uint8Array(data)]));
    await QOLA.downloadBlob(new Blob([]), null);
    await QOLA.downloadText("Grüße", "text.txt");
  }, bytes);
  assert.deepEqual(await calls(page), [
    saveCall("QOLA_export", bytes),
    { name: "save_export", args: { name: "null", dataBase64: "" } },
    saveCall("text.txt", "Grüße"),
  ]);
  await page.close();
});

test("a Blob whose type holds commas is saved with its own bytes", async () => {
  const { page } = await openShellPage();
  await page.evaluate(() => {
    window.__fakeHost.auto = (name, args) => args.name;
  });
  const content = "a,b\n1,2\n";
  for (const type of ['text/csv; header="a,b"', "a,b", "text/plain;charset=utf-8"]) {
    const answer = await page.evaluate(
      ([content, type]) => QOLA.downloadBlob(new Blob([content], { type }), "table.csv"),
      [content, type],
    );
    assert.equal(answer, "table.csv", type);
    assert.deepEqual((await calls(page)).at(-1), saveCall("table.csv", content), type);
  }
  await page.close();
});

test("download anchors are saved, even when revoked before their turn", async () => {
  const { page, errors } = await openShellPage();
  let browserDownloads = 0;
  page.on("download", () => browserDownloads++);
  await page.evaluate(() => {
    // Holds the queue: nothing below reaches the host before this save is answered.
    window.blocker = QOLA.downloadBlob(new Blob(["first"]), "first.txt");
    const anchor = (href, download) => {
      const a = document.createElement("a");
      a.href = href;
      if (download !== undefined) a.setAttribute("download", download);
      return document.body.appendChild(a);
    };
    const url = URL.createObjectURL(new Blob(["figure"], { type: "image/png" }));
    window.dispatched = 0;
    document.addEventListener("click", () => window.dispatched++);
    anchor(url, "figure.png").click();
    URL.revokeObjectURL(url);
    anchor("data:text/plain;base64,aGk=", "").click();
    anchor("https://example.com/report.pdf", "report.pdf").click();
  });
  await waitForCalls(page, 1);
  // The web address with a download attribute is a link, not a save, so it went first.
  await page.evaluate(() => window.__fakeHost.answer(0, null));
  await waitForCalls(page, 2);
  await page.evaluate(() => window.__fakeHost.answer(1, "first.txt"));
  await waitForCalls(page, 3);
  await page.evaluate(() => window.__fakeHost.answer(2, "figure.png"));
  await waitForCalls(page, 4);
  await page.evaluate(() => window.__fakeHost.answer(3, "QOLA_export"));
  await page.evaluate(() => QOLADesktop.whenIdle());
  assert.deepEqual(await calls(page), [
    { name: "open_external", args: { url: "https://example.com/report.pdf" } },
    saveCall("first.txt", "first"),
    saveCall("figure.png", "figure"),
    { name: "save_export", args: { name: "QOLA_export", dataBase64: "aGk=" } },
  ]);
  assert.equal(await page.evaluate(() => window.dispatched), 0, "no click reached the document");

  // A user's click on a download link: the web view neither downloads nor sees the click.
  await page.evaluate(() => {
    window.__fakeHost.auto = () => "picked.txt";
    document.body.insertAdjacentHTML(
      "beforeend",
      '<a id="link" download="picked.txt" href="data:text/plain,picked">' +
        '<span id="inner">save</span></a>',
    );
    window.targetSaw = 0;
    document.getElementById("inner").addEventListener("click", () => window.targetSaw++);
  });
  await page.click("#inner");
  await page.evaluate(() => QOLADesktop.whenIdle());
  assert.deepEqual((await calls(page)).at(-1), saveCall("picked.txt", "picked"));
  assert.equal(await page.evaluate(() => window.targetSaw + window.dispatched), 0);
  assert.equal((await notice(page)).text, "Saved picked.txt");

  // An address revoked before the click can no longer be read.
  const result = await page.evaluate(async () => {
    const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob(["gone"]));
    a.download = "gone.txt";
    URL.revokeObjectURL(a.href);
    a.click();
    return QOLADesktop.whenIdle();
  });
  assert.equal(result, null);
  const shown = await notice(page);
  assert.match(shown.text, /^Export failed: ./);
  assert.equal(shown.background, RED);
  assert.equal(browserDownloads, 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("links: other sites go to the system, the application's own origin stays", async () => {
  const { page, errors } = await openShellPage();
  await page.evaluate(() => {
    window.__fakeHost.auto = () => null;
  });
  const H = LOCAL_ASSET_HOST;
  const cases = [
    ["https://example.com/", true],
    ["HTTP://Example.com/a?b#c", true],
    ["mailto:chemist@example.com", true],
    [`http://${H}/`, false],
    [`https://${H.toUpperCase()}/guide/index.html?x=1#part`, false],
    [`http://${H}:8080/`, false],
    [`https://${H}?q`, false],
    [`https://${H}#top`, false],
    [`https://${H}.example.com/`, true],
    [`https://${H}x/`, true],
    [`https://user@${H}/`, true],
    [`https://user:pw@${H}/`, true],
    ["ftp://example.com/file", false],
    ["tel:+4912345", false],
    ["data:text/plain,no-download-attribute", false],
    [null, false], // an anchor without an address
  ];
  for (const [href, external] of cases) {
    const before = (await calls(page)).length;
    const outcome = await page.evaluate((href) => {
      const a = document.createElement("a");
      if (href !== null) a.setAttribute("href", href);
      document.body.append(a);
      let dispatched = false;
      // Stands in for the web view's navigation, which must not leave this page.
      const keep = (event) => {
        dispatched = true;
        event.preventDefault();
      };
      window.addEventListener("click", keep);
      a.click();
      window.removeEventListener("click", keep);
      const resolved = a.href;
      a.remove();
      return { dispatched, resolved };
    }, href);
    await page.waitForTimeout(0);
    const made = (await calls(page)).slice(before);
    if (external) {
      assert.deepEqual(made, [{ name: "open_external", args: { url: outcome.resolved } }], href);
      assert.equal(outcome.dispatched, false, href);
    } else {
      assert.deepEqual(made, [], String(href));
      assert.equal(outcome.dispatched, true, String(href));
    }
  }

  // A user's click goes through the capture listener; the page's own handlers never see it.
  await page.evaluate(() => {
    document.body.insertAdjacentHTML(
      "beforeend",
      '<p id="para"><a id="away" href="https://example.org/docs">' +
        'docs <b id="bold">here</b></a></p>',
    );
    window.seen = [];
    for (const id of ["para", "away", "bold"]) {
      document.getElementById(id).addEventListener("click", () => window.seen.push(id));
    }
  });
  await page.click("#bold");
  assert.deepEqual((await calls(page)).at(-1), {
    name: "open_external",
    args: { url: "https://example.org/docs" },
  });
  assert.deepEqual(await page.evaluate(() => window.seen), []);
  assert.equal(new URL(page.url()).origin, server.origin);

  // An SVG link is not an HTML anchor.
  const before = (await calls(page)).length;
  const svgDispatched = await page.evaluate(() => {
    const ns = "http://www.w3.org/2000/svg";
    const svg = document.body.appendChild(document.createElementNS(ns, "svg"));
    const link = svg.appendChild(document.createElementNS(ns, "a"));
    link.setAttribute("href", "https://example.com/svg");
    let dispatched = false;
    link.addEventListener("click", (event) => {
      dispatched = true;
      event.preventDefault();
    });
    link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    return dispatched;
  });
  assert.equal(svgDispatched, true);
  assert.equal((await calls(page)).length, before);
  assert.deepEqual(errors, []);
  await page.close();
});

test("window.open sends web and mail addresses to the system and passes the rest on", async () => {
  const { page, errors } = await openShellPage();
  await page.evaluate(() => {
    window.__fakeHost.auto = () => null;
  });
  const answers = await page.evaluate((host) => [
    window.open("https://example.com/a"),
    window.open(`HTTP://${host}/own`),
    window.open("MAILTO:someone@example.com", "_blank"),
    window.open("help.html", "_blank", "noopener"),
    window.open(new URL("https://example.com/object")),
    window.open(),
  ], LOCAL_ASSET_HOST);
  const passed = "opened by the web view";
  assert.deepEqual(answers, [null, null, null, passed, passed, passed]);
  await page.waitForTimeout(0);
  assert.deepEqual(
    (await calls(page)).map((c) => c.args.url),
    ["https://example.com/a", `HTTP://${LOCAL_ASSET_HOST}/own`, "MAILTO:someone@example.com"],
  );
  assert.deepEqual(await page.evaluate(() => window.__opened), [
    ["help.html", "_blank", "noopener"],
    ["https://example.com/object"],
    [],
  ]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("a refused or failed link shows one lead-in", async () => {
  const { page } = await openShellPage();
  const cases = [
    ["Invalid link", "Could not open link: Invalid link"],
    [
      "Only web and email links are supported",
      "Could not open link: Only web and email links are supported",
    ],
    ["Could not open link: no handler for https", "Could not open link: no handler for https"],
  ];
  for (const [i, [reason, shown]] of cases.entries()) {
    await page.evaluate(() => window.open("https://example.com/"));
    await waitForCalls(page, i + 1);
    await page.evaluate(([n, reason]) => window.__fakeHost.reject(n, reason), [i, reason]);
    await page.waitForFunction(
      (text) => document.getElementById("qola-desktop-notice")?.textContent === text,
      shown,
    );
    assert.equal((await notice(page)).background, RED);
  }
  // A successful launch shows nothing new.
  await page.evaluate(() => {
    document.getElementById("qola-desktop-notice").textContent = "unchanged";
    window.__fakeHost.auto = () => null;
    window.open("https://example.com/ok");
  });
  await page.waitForTimeout(50);
  assert.equal((await notice(page)).text, "unchanged");
  await page.close();
});

test("a notice stays 6.5 s, an error 15 s, and a new one restarts the timer", async () => {
  const { page } = await openShellPage({ clock: true });
  await page.evaluate(() => {
    window.__fakeHost.auto = (name, args) => {
      if (args.name === "fail") throw "No space left on the device.";
      return args.name;
    };
  });
  const save = (name) => page.evaluate((n) => QOLA.downloadBlob(new Blob(["x"]), n), name);
  const display = async () => (await notice(page)).display;

  await save("<b>bold</b>.txt");
  const shown = await notice(page);
  assert.equal(shown.text, "Saved <b>bold</b>.txt");
  assert.equal(shown.children, 0, "the message is text, not markup");
  await page.clock.runFor(6499);
  assert.equal(await display(), "block");
  await page.clock.runFor(1);
  assert.equal(await display(), "none");

  await save("fail");
  assert.equal((await notice(page)).text, "Export failed: No space left on the device.");
  await page.clock.runFor(14999);
  assert.equal(await display(), "block");
  await page.clock.runFor(1);
  assert.equal(await display(), "none");

  // The second notice replaces the first and keeps its own full time.
  await save("a.txt");
  await page.clock.runFor(5000);
  await save("b.txt");
  assert.equal((await notice(page)).text, "Saved b.txt");
  await page.clock.runFor(6499);
  assert.equal(await display(), "block");
  await page.clock.runFor(1);
  assert.equal(await display(), "none");
  const boxes = await page.evaluate(() => document.querySelectorAll("#qola-desktop-notice").length);
  assert.equal(boxes, 1);
  await page.close();
});

test("without the namespace the bridge reports it and still intercepts links", async () => {
  const { page, errors } = await openShellPage({ path: "/bare.html" });
  await page.waitForFunction(() => document.readyState === "complete");
  assert.deepEqual(errors, ["QOLA was not initialized before the desktop bridge"]);
  assert.equal(await page.evaluate(() => "QOLADesktop" in window), false);
  await page.evaluate(() => {
    window.__fakeHost.auto = () => "note.txt";
  });
  await page.click("#out");
  await page.click("#dl");
  await waitForCalls(page, 2);
  assert.deepEqual(await calls(page), [
    { name: "open_external", args: { url: "https://example.com/page" } },
    { name: "save_export", args: { name: "note.txt", dataBase64: "aGk=" } },
  ]);
  assert.equal(new URL(page.url()).pathname, "/bare.html");
  await page.close();
});
