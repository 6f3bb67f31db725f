// The interface document opened in an ordinary browser: the bridge loads but stays inert, and the
// document's own downloads are ordinary browser downloads.
import assert from "node:assert/strict";
import fs from "node:fs/promises";
import { after, before, test } from "node:test";
import { configured, launchBrowser, openPage, startServer } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openDocument() {
  const opened = await openPage(browser.context);
  await opened.page.goto(server.origin + "/");
  return opened;
}

// The download event and the file's exact bytes, for a save started inside the page.
async function download(page, start, arg) {
  const [event, answer] = await Promise.all([
    page.waitForEvent("download"),
    page.evaluate(start, arg),
  ]);
  return { name: event.suggestedFilename(), bytes: await fs.readFile(await event.path()), answer };
}

test("the document declares itself and its encoding", async () => {
  const { page, errors } = await openDocument();
  assert.equal(await page.title(), "QOLA — Brannok");
  const facts = await page.evaluate(() => ({
    doctype: document.doctype?.name,
    charset: document.characterSet,
    version: document.querySelector('meta[name="application-version"]')?.content,
    scheme: document.querySelector('meta[name="color-scheme"]')?.content,
    appVersion: window.QOLA?.APP_VERSION,
    heading: document.querySelector("h1")?.textContent,
    text: document.body.innerText,
  }));
  assert.equal(facts.doctype, "html");
  assert.equal(facts.charset, "UTF-8");
  const version = configured("QOLA_VERSION");
  assert.equal(facts.version, version);
  assert.equal(facts.appVersion, version);
  assert.equal(facts.scheme, "dark light");
  assert.equal(facts.heading, "QOLA");
  assert.ok(facts.text.includes(version), facts.text);
  assert.match(facts.text, /ORCA/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("the bridge is loaded but adds nothing outside the shell", async () => {
  const { page, errors } = await openDocument();
  assert.ok(server.requests.includes("/desktop-bridge.js"), "the bridge was requested");
  const state = await page.evaluate(() => ({
    desktop: "QOLADesktop" in window,
    notice: document.getElementById("qola-desktop-notice") !== null,
    styles: [...document.querySelectorAll("style")].map((s) => s.textContent).join("\n"),
    ownClick: Object.hasOwn(HTMLAnchorElement.prototype, "click"),
    nativeClick: HTMLAnchorElement.prototype.click === HTMLElement.prototype.click,
    nativeOpen: Function.prototype.toString.call(window.open).includes("[native code]"),
  }));
  const { styles, ...interceptions } = state;
  assert.deepEqual(interceptions, {
    desktop: false,
    notice: false,
    ownClick: false,
    nativeClick: true,
    nativeOpen: true,
  });
  assert.doesNotMatch(styles, /#geometryWorkshopDialog select/);
  assert.deepEqual(errors, []);
  await page.close();
});

test("downloadBlob makes an ordinary download with the exact bytes", async () => {
  const { page, errors } = await openDocument();
  const bytes = Array.from({ length: 1024 }, (_, i) => (i * 7 + 3) % 256);
  const result = await download(
    page,
    (data) => QOLA.downloadBlob(new Blob([new Uint8Array(data)]), "structure.bin"),
    bytes,
  );
  assert.equal(result.name, "structure.bin");
  assert.deepEqual(result.bytes, Buffer.from(bytes));
  assert.equal(result.answer, undefined);
  // The anchor that carried the download is gone again.
  assert.equal(await page.evaluate(() => document.querySelectorAll("a").length), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test("downloadText saves UTF-8 text through the namespace's downloadBlob", async () => {
  const { page, errors } = await openDocument();
  const text = "! B3LYP def2-SVP Opt\n* xyz 0 1\nÅ — Grüße\n*\n";
  const plain = await download(page, (t) => QOLA.downloadText(t, "input.inp"), text);
  assert.equal(plain.name, "input.inp");
  assert.deepEqual(plain.bytes, Buffer.from(text, "utf8"));

  // A downloadBlob replaced after load is the one that is used.
  const seen = await page.evaluate(() => {
    const original = QOLA.downloadBlob;
    let seen = null;
    QOLA.downloadBlob = (blob, name) => {
      seen = { type: blob.type, size: blob.size, name };
      return "answer";
    };
    const answer = QOLA.downloadText("abc", "a.csv", "text/csv");
    QOLA.downloadBlob = original;
    return { ...seen, answer };
  });
  assert.deepEqual(seen, { type: "text/csv", size: 3, name: "a.csv", answer: "answer" });
  assert.deepEqual(errors, []);
  await page.close();
});

test("links and window.open keep the browser's own behaviour", async () => {
  const { page, errors } = await openDocument();
  const outcome = await page.evaluate(() => {
    const anchor = document.createElement("a");
    anchor.href = "https://example.com/";
    let dispatched = false;
    anchor.addEventListener("click", (event) => {
      dispatched = true;
      event.preventDefault();
    });
    anchor.click();
    const popup = window.open("", "_blank");
    const opened = popup !== null;
    popup?.close();
    return { dispatched, opened };
  });
  assert.deepEqual(outcome, { dispatched: true, opened: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test("the page follows the colour scheme, the workshop dialog stays light", async () => {
  const { page } = await openDocument();
  const colours = async (colorScheme) => {
    await page.emulateMedia({ colorScheme });
    return page.evaluate(() => {
      const dialog = document.getElementById("geometryWorkshopDialog");
      dialog.show();
      const read = (element) => {
        const style = getComputedStyle(element);
        return { background: style.backgroundColor, color: style.color };
      };
      const result = { page: read(document.body), dialog: read(dialog), tag: dialog.tagName };
      result.workshop = dialog.classList.contains("geometry-workshop");
      dialog.close();
      return result;
    });
  };
  const dark = await colours("dark");
  const light = await colours("light");
  // Perceived lightness of "rgb(r, g, b)".
  const lightness = (rgb) => {
    const [r, g, b] = rgb.match(/\d+/g).map(Number);
    return (0.299 * r + 0.587 * g + 0.114 * b) / 255;
  };
  for (const scheme of [dark, light]) {
    assert.equal(scheme.tag, "DIALOG");
    assert.ok(scheme.workshop);
    assert.ok(lightness(scheme.dialog.background) > 0.9, scheme.dialog.background);
    assert.ok(lightness(scheme.dialog.color) < 0.3, scheme.dialog.color);
  }
  assert.ok(lightness(dark.page.background) < 0.2, dark.page.background);
  assert.ok(lightness(light.page.background) > 0.8, light.page.background);
  await page.close();
});
