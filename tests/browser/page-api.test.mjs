// The host's page-side API script in Chromium, against a stand-in for the engine's message handler:
// what each call posts, how long texts are cut into slices, and how the host's replies become the
// promise's answer.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { configured, launchBrowser, openPage, readPageApi, startServer } from "./harness.mjs";

const KEY = "0123456789abcdefghij";
const HANDLER = configured("QOLA_INVOKE_HANDLER");
const SLICE = Number(configured("QOLA_INVOKE_SLICE_UNITS"));

// Runs in the page before the API script: records every posted message (texts longer than 64
// units as their length and their first and last units) and answers with `window.__reply`, a
// function of the message, or { value: null }.
function fakeHandler(handler) {
  const posted = [];
  window.__posted = posted;
  const shrink = (value) =>
    typeof value === "string" && value.length > 64
      ? { length: value.length, first: value.charCodeAt(0), last: value.charCodeAt(value.length - 1) }
      : value;
  const record = (message) => {
    if (message === null || typeof message !== "object") return message;
    const copy = {};
    for (const [name, value] of Object.entries(message)) {
      copy[name] =
        value && typeof value === "object" && !Array.isArray(value)
          ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shrink(v)]))
          : shrink(value);
    }
    return copy;
  };
  window.webkit = {
    messageHandlers: {
      [handler]: {
        postMessage(message) {
          posted.push(record(message));
          return Promise.resolve(window.__reply ? window.__reply(message) : { value: null });
        },
      },
    },
  };
}

let server;
let browser;

before(async () => {
  server = await startServer({ "/api.html": "<!DOCTYPE html><meta charset=utf-8><title>api</title>" });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openApiPage() {
  const opened = await openPage(browser.context);
  await opened.page.addInitScript(fakeHandler, HANDLER);
  await opened.page.addInitScript(readPageApi(KEY));
  await opened.page.goto(server.origin + "/api.html");
  return opened;
}

const posted = (page) => page.evaluate(() => window.__posted);

test("the API object is frozen and carries the key in every message", async () => {
  const { page, errors } = await openApiPage();
  assert.deepEqual(
    await page.evaluate(() => [
      Object.isFrozen(window.__QOLA_HOST__),
      Object.isFrozen(window.__QOLA_HOST__.core),
      typeof window.__QOLA_HOST__.core.invoke,
      Object.keys(window).includes("__QOLA_HOST__"),
    ]),
    [true, true, "function", false],
  );
  await page.evaluate(() => window.__QOLA_HOST__.core.invoke("open_external", { url: "x" }));
  assert.deepEqual(await posted(page), [{ key: KEY, cmd: "open_external", args: { url: "x" } }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("arguments travel with JSON's meaning, and bytes payloads are named as such", async () => {
  const { page } = await openApiPage();
  await page.evaluate(async () => {
    const invoke = window.__QOLA_HOST__.core.invoke;
    await invoke("a", { text: "t", n: 1.5, f() {}, date: new Date(0), nested: { s: Symbol("x") } });
    await invoke("b", [1, () => 2]);
    await invoke("c", new Uint8Array([1, 2]));
    await invoke("d", new ArrayBuffer(4));
    await invoke("e", undefined);
  });
  assert.deepEqual(await posted(page), [
    { key: KEY, cmd: "a", args: { text: "t", n: 1.5, date: "1970-01-01T00:00:00.000Z", nested: {} } },
    { key: KEY, cmd: "b", args: [1, null] },
    { key: KEY, cmd: "c", bytes: true },
    { key: KEY, cmd: "d", bytes: true },
    { key: KEY, cmd: "e", args: undefined },
  ]);
  await page.close();
});

test("replies become the promise's answer, refusals a rejection with the bare text", async () => {
  const { page } = await openApiPage();
  const outcome = (reply) =>
    page.evaluate(async (reply) => {
      window.__reply = () => (reply === "error" ? Promise.reject(new Error("gone")) : reply);
      try {
        return { resolved: await window.__QOLA_HOST__.core.invoke("x", {}) };
      } catch (reason) {
        return { rejected: reason };
      }
    }, reply);
  assert.deepEqual(await outcome({ value: "saved.txt" }), { resolved: "saved.txt" });
  assert.deepEqual(await outcome({ value: null }), { resolved: null });
  assert.deepEqual(await outcome({ rejected: true, message: "No \u0000 way" }), {
    rejected: "No \u0000 way",
  });
  assert.deepEqual(await outcome(null), { resolved: null });
  assert.deepEqual(await outcome("error"), { rejected: "gone" });
  // A dropped call (the engine settles it with undefined).
  assert.deepEqual(
    await page.evaluate(async () => {
      window.__reply = () => undefined;
      return [await window.__QOLA_HOST__.core.invoke("x", {})];
    }),
    [undefined],
  );
  await page.close();
});

// The host answers an opening with the keys it wants and an id, then each slice with { more }
// until the last, whose reply is the answer.
function sliceHost() {
  const received = {};
  window.__received = received;
  window.__reply = (message) => {
    if (message.long) return { send: Object.keys(message.long).reverse(), id: 7 };
    received[message.name] = (received[message.name] || "") + message.text;
    const done = Object.values(received).join("").length;
    return done === window.__total ? { value: "done" } : { more: true };
  };
}

test("texts longer than a slice go in slices of one call, in the order the host asks", async () => {
  const { page } = await openApiPage();
  await page.evaluate(sliceHost);
  const result = await page.evaluate(async (SLICE) => {
    const a = "a".repeat(SLICE);
    const b = "b".repeat(SLICE * 2 + 1);
    window.__total = b.length;
    const answer = await window.__QOLA_HOST__.core.invoke("cmd", { short: a, long: b, n: 5 });
    return { answer, whole: window.__received.long === b };
  }, SLICE);
  assert.deepEqual(result, { answer: "done", whole: true });
  const messages = await posted(page);
  // The short text (exactly a slice) stays in the opening; the long one is announced.
  assert.deepEqual(messages[0], {
    key: KEY,
    cmd: "cmd",
    args: { short: { length: SLICE, first: 97, last: 97 }, n: 5 },
    long: { long: SLICE * 2 + 1 },
  });
  assert.deepEqual(
    messages.slice(1).map(({ key, id, name, at, text }) => [key, id, name, at, text.length]),
    [
      [KEY, 7, "long", 0, SLICE],
      [KEY, 7, "long", SLICE, SLICE],
      [KEY, 7, "long", 2 * SLICE, 1],
    ],
  );
  await page.close();
});

test("a surrogate pair is never cut between two slices", async () => {
  const { page } = await openApiPage();
  await page.evaluate(sliceHost);
  const whole = await page.evaluate(async (SLICE) => {
    const text = "x".repeat(SLICE - 1) + "\u{1F600}" + "y".repeat(10);
    window.__total = text.length;
    await window.__QOLA_HOST__.core.invoke("cmd", { text });
    return window.__received.text === text;
  }, SLICE);
  assert.equal(whole, true);
  const slices = (await posted(page)).slice(1);
  assert.deepEqual(
    slices.map(({ at, text }) => [at, text.length]),
    [
      [0, SLICE - 1],
      [SLICE - 1, 12],
    ],
  );
  // The second slice starts with the whole pair.
  assert.equal(slices[1].text, "\u{1F600}" + "y".repeat(10));
  await page.close();
});

test("a call refused at its opening or cut short sends nothing more", async () => {
  const { page } = await openApiPage();
  const run = (reply) =>
    page.evaluate(
      async ([reply, SLICE]) => {
        window.__posted.length = 0;
        window.__reply = (message) => (message.long ? reply.opening : reply.slice);
        try {
          return await window.__QOLA_HOST__.core.invoke("cmd", { text: "z".repeat(3 * SLICE) });
        } catch (reason) {
          return "rejected: " + reason;
        }
      },
      [reply, SLICE],
    );
  assert.equal(await run({ opening: { rejected: true, message: "Too big" } }), "rejected: Too big");
  assert.equal((await posted(page)).length, 1);
  assert.equal(await run({ opening: { value: "at once" } }), "at once");
  assert.equal((await posted(page)).length, 1);
  // Cut short at the first slice's reply: the second slice was already under way, and nothing
  // follows it.
  assert.equal(
    await run({ opening: { send: ["text"], id: 1 }, slice: { rejected: true, message: "Cut" } }),
    "rejected: Cut",
  );
  assert.equal((await posted(page)).length, 3);
  await page.close();
});

test("two slices are under way at a time, never more, and they go in order", async () => {
  const { page } = await openApiPage();
  const result = await page.evaluate(async (SLICE) => {
    let underWay = 0;
    let most = 0;
    const order = [];
    const text = "q".repeat(5 * SLICE + 3);
    window.__reply = (message) => {
      if (message.long) return { send: ["text"], id: 3 };
      order.push(message.at);
      most = Math.max(most, ++underWay);
      // The host takes its time: replies come later, in order.
      return new Promise((resolve) =>
        setTimeout(() => {
          --underWay;
          resolve(message.at + message.text.length === text.length ? { value: "ok" } : { more: true });
        }, 20),
      );
    };
    const answer = await window.__QOLA_HOST__.core.invoke("cmd", { text });
    return { answer, most, order };
  }, SLICE);
  assert.deepEqual(result, {
    answer: "ok",
    most: 2,
    order: [0, SLICE, 2 * SLICE, 3 * SLICE, 4 * SLICE, 5 * SLICE],
  });
  await page.close();
});
