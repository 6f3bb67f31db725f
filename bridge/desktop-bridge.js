// QOLA desktop bridge: in the desktop shell, downloads become native saves and external links
// system launches. In a plain browser it does nothing.
(function () {
  "use strict";

  // Filled in at build time from the value the native navigation filter is built with.
  const LOCAL_ASSET_HOST = "@QOLA_LOCAL_ASSET_HOST@";

  const host = window.__QOLA_HOST__;
  const core = host && host.core;
  if (!core || typeof core.invoke !== "function") return;
  const invoke = core.invoke.bind(core);

  // Linux engines give the light workshop dialog's selects the page's dark colours.
  if (/linux/i.test(navigator.userAgent)) {
    const style = document.createElement("style");
    style.textContent = "#geometryWorkshopDialog select { color-scheme: light; }";
    document.head.appendChild(style);
  }

  const MAX_BYTES = 256 * 1024 * 1024;
  const LINK_FAILED = "Could not open link: ";
  const WEB_OR_MAIL = /^(?:https?|mailto):/i;
  const OWN_ORIGIN = new RegExp(
    "^https?://" + LOCAL_ASSET_HOST.replace(/[.*+?^$|()[\]{}\\]/g, "\\$&") + "(?:[/:?#]|$)", "i");
  // Tail of the save queue; never rejects, so one failed save cannot block the next.
  let queue = Promise.resolve();

  // The host rejects with a bare text, everything else with an Error. A reason that cannot be
  // turned into text (no prototype, a throwing toString) still ends in a notice.
  const text = (error) => {
    try {
      return error && typeof error.message === "string" ? error.message : String(error);
    } catch {
      return "Unknown error";
    }
  };

  function notice(message, error = false) {
    let box = document.getElementById("qola-desktop-notice");
    if (!box) {
      box = document.createElement("div");
      box.id = "qola-desktop-notice";
      box.setAttribute("role", "status");
      box.setAttribute("aria-live", "polite");
      Object.assign(box.style, {
        position: "fixed", bottom: "20px", right: "20px", maxWidth: "420px",
        padding: "12px 18px", background: "#183338", color: "#fff", borderRadius: "8px",
        boxShadow: "0 4px 18px #0006", zIndex: "2147483647", font: "14px system-ui",
      });
      document.body.appendChild(box);
    }
    box.textContent = message;
    box.style.display = "block";
    box.style.background = error ? "#862e34" : "#183338";
    clearTimeout(notice.timer);
    notice.timer = setTimeout(() => { box.style.display = "none"; }, error ? 15000 : 6500);
  }

  // The data URL's payload is the padded standard Base64 that save_export expects. It follows the
  // last comma: a Blob's type may hold commas of its own ('text/csv; header="a,b"'), Base64 never
  // does. The result is read once: each read of a large result costs a copy.
  function encode(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => {
        const url = reader.result;
        resolve(url.slice(url.lastIndexOf(",") + 1));
      };
      reader.onerror = () => reject(reader.error || new Error("Could not read export"));
      reader.readAsDataURL(blob);
    });
  }

  function save(blobOrPromise, name = "QOLA_export") {
    // Resolve now, not at this save's turn: an anchor download may revoke its object URL right
    // after the click. A rejection is kept as a value so that it surfaces only in its turn.
    // Any reason is one (null, 0 and "" too); only a rejection without one means no file.
    const ready = Promise.resolve(blobOrPromise).then(
      (blob) => ({ blob }),
      (error) => ({ failed: true, error }));
    // One save at a time: one dialog open and one export held in encoded form. A step never
    // rejects, so one failed save cannot stop the saves behind it.
    queue = queue.then(async () => {
      try {
        const { blob, failed, error } = await ready;
        if (failed && error !== undefined) throw error;
        if (!(blob instanceof Blob)) throw new Error("Export did not contain a file");
        // Before reading, so an oversized export costs no encoding.
        if (blob.size > MAX_BYTES) throw new Error("Desktop exports are limited to 256 MiB");
        const dataBase64 = await encode(blob);
        const answer = await invoke("save_export", { name: String(name), dataBase64 });
        notice(typeof answer === "string" && answer ? "Saved " + answer
                                                    : "Save cancelled — no file was written.");
        return answer;
      } catch (error) {
        notice("Export failed: " + text(error), true);
        return null;
      }
    }).catch(() => null);
    return queue;
  }

  function external(url) {
    invoke("open_external", { url }).catch((error) => {
      const message = text(error);
      // A failed launch already carries the lead-in.
      notice(message.startsWith(LINK_FAILED) ? message : LINK_FAILED + message, true);
    });
  }

  // Whether the bridge takes the anchor over instead of the web view.
  function handle(anchor) {
    if (!(anchor instanceof HTMLAnchorElement)) return false;
    const url = anchor.href;
    if (anchor.hasAttribute("download") && /^(?:blob|data):/i.test(url)) {
      // Fetched during the click, before the page can revoke the address.
      const blob = fetch(url).then((response) => {
        if (!response.ok) throw new Error("Could not read export");
        return response.blob();
      });
      save(blob, anchor.getAttribute("download") || "QOLA_export");
      return true;
    }
    // Own-origin links stay in the window, as the native navigation filter keeps them.
    if (WEB_OR_MAIL.test(url) && !OWN_ORIGIN.test(url)) {
      external(url);
      return true;
    }
    return false;
  }

  // Scripted downloads click anchors that may never be attached to the document.
  const nativeClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function click(...args) {
    if (handle(this)) return undefined;
    return nativeClick.apply(this, args);
  };

  // Capture phase, so no handler of the document sees a click that leaves the page.
  document.addEventListener("click", (event) => {
    const anchor = event.target instanceof Element ? event.target.closest("a") : null;
    if (anchor && handle(anchor)) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }, true);

  // The shell opens no second window: web and mail addresses go to the system.
  const nativeOpen = window.open.bind(window);
  window.open = function open(...args) {
    if (typeof args[0] === "string" && WEB_OR_MAIL.test(args[0])) {
      external(args[0]);
      return null;
    }
    return nativeOpen(...args);
  };

  const QOLA = window.QOLA;
  if (!QOLA) throw new Error("QOLA was not initialized before the desktop bridge");
  QOLA.downloadBlob = save;
  window.QOLADesktop = Object.freeze({ saveBlob: save, whenIdle: () => queue });
})();
