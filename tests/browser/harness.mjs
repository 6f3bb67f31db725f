// Shared fixture of the browser tests: a loopback server for the interface document and the bridge,
// and Debian's Chromium driven through playwright-core with a fresh, empty profile.
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

// A fact the scripts were configured with, passed in by CTest from the build's CMake variables.
export function configured(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through CTest`);
  return value;
}

// The local asset host the shell is built with.
export const LOCAL_ASSET_HOST = configured("QOLA_LOCAL_ASSET_HOST");

// The interface document as the shell embeds it.
export function readDocument() {
  return fs.readFileSync(configured("QOLA_DOCUMENT"));
}

// The bridge as the shell embeds it.
export function readBridge() {
  return fs.readFileSync(configured("QOLA_BRIDGE_JS"), "utf8");
}

// The host's page-side API script as the shell embeds it, with `key` as the process's key.
export function readPageApi(key) {
  return fs
    .readFileSync(configured("QOLA_PAGE_API_JS"), "utf8")
    .replaceAll(configured("QOLA_INVOKE_KEY_PLACEHOLDER"), key);
}

// Serves "/" as the document and "/desktop-bridge.js" as the bridge, plus any extra pages.
// HTML goes out without a charset parameter, so the document must declare its own encoding.
export async function startServer(extraPages = {}) {
  const pages = { "/": readDocument(), ...extraPages };
  const bridge = readBridge();
  const requests = [];
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url, "http://127.0.0.1").pathname;
    requests.push(pathname);
    if (pathname === "/desktop-bridge.js") {
      response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" });
      response.end(bridge);
    } else if (Object.hasOwn(pages, pathname)) {
      response.writeHead(200, { "Content-Type": "text/html" });
      response.end(pages[pathname]);
    } else {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qola-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    acceptDownloads: true,
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page that records its uncaught errors, so a test can assert which ones there were.
export async function openPage(context, { initScript, userAgent } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  if (userAgent) {
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setUserAgentOverride", { userAgent });
  }
  if (initScript) await page.addInitScript(initScript);
  return { page, errors };
}
