// The host's API object in every page of the application's own origin: `__QOLA_HOST__.core.invoke`
// posts a command call to the native host and answers a promise of its single answer.
//
// Injected before any page script runs; the values between "@" signs are filled in when the
// program is built, the key when the host starts (a new one in every process, never written down).
(() => {
  "use strict";
  const key = "@QOLA_INVOKE_KEY_PLACEHOLDER@";
  // Texts longer than this many UTF-16 code units travel in slices of at most this size, so the
  // page never freezes for long inside one message and the host never holds a second copy.
  const SLICE = @QOLA_INVOKE_SLICE_UNITS@;
  // Taken now, so a page that later replaces window.webkit still reaches the host the same way.
  const handler = window.webkit.messageHandlers.@QOLA_INVOKE_HANDLER@;
  const post = handler.postMessage.bind(handler);

  // Every answer arrives as a value: { value } or { rejected: true, message }. It becomes the
  // promise's value, or a rejection with the bare message text that the bridge shows as it is.
  // Control replies of a sliced call ({ send } and { more }) never reach the caller.
  const bare = (error) => (error instanceof Error ? error.message : error);
  const settle = (reply) => {
    if (reply === undefined || reply === null) return reply;
    if (reply.rejected === true) throw reply.message;
    return reply.value;
  };

  // ENGINE WORKAROUND (WebKitGTK 2.50.6): the engine's message transport turns an ArrayBuffer or a
  // typed array into a plain object, so the host could not tell a bytes payload from an empty
  // argument object. The payload is named as such instead of being sent. Remove when an
  // ArrayBuffer posted to a script message handler arrives as one (jsc_value_is_array_buffer).
  const isBuffer = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, "byteLength").get;
  const isView = ArrayBuffer.isView;
  const isBytes = (value) => {
    if (isView(value)) return true;
    try {
      isBuffer.call(value);
      return true;
    } catch {
      return false;
    }
  };

  // ENGINE WORKAROUND (WebKitGTK 2.50.6): the engine silently drops a message it cannot clone (a
  // function, a symbol, a node or a proxy anywhere in it), and the call would never settle.
  // Arguments therefore travel with JSON's meaning, as a JSON argument object would: top-level
  // texts as they are (an export's text is not copied), every other member through a JSON round
  // trip. Remove when postMessage of an uncloneable value rejects instead of staying pending.
  const json = (value) => {
    const text = JSON.stringify(value);
    return text === undefined ? undefined : JSON.parse(text);
  };
  const carry = (args) => {
    if (args === null || typeof args !== "object" || Array.isArray(args)) return json(args);
    const carried = {};
    for (const name of Object.keys(args)) {
      const value = args[name];
      const member = typeof value === "string" ? value : json(value);
      if (member !== undefined) carried[name] = member;
    }
    return carried;
  };

  // The end of the slice that starts at `at`: never between the two halves of a surrogate pair.
  const sliceEnd = (text, at) => {
    let end = Math.min(text.length, at + SLICE);
    if (end < text.length) {
      const unit = text.charCodeAt(end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
    }
    return end;
  };

  // A call with long texts: first everything else with the lengths of the long texts; the host
  // answers that opening message at once, either with the call's answer (refused, or nothing long
  // is needed) or with the names of the long texts it wants. Those follow in order, one slice per
  // message, each answered with { more } until the last, whose reply is the call's answer. Two
  // slices are under way at a time, so the engine carries one while the host takes the other.
  const IN_FLIGHT = 2;
  async function sliced(cmd, args, long) {
    const texts = {};
    const lengths = {};
    for (const name of long) {
      texts[name] = args[name];
      lengths[name] = args[name].length;
      delete args[name];
    }
    const opened = await post({ key, cmd, args, long: lengths });
    if (!opened || !Array.isArray(opened.send)) return settle(opened);
    const id = opened.id;
    // Replies come in the order of the slices; the first that is not { more } ends the call (the
    // host refuses whatever was still under way behind it).
    const pending = [];
    let reply;
    const next = async () => {
      reply = await pending.shift();
      return reply && reply.more === true;
    };
    for (const name of opened.send) {
      const text = texts[name];
      for (let at = 0; at < text.length;) {
        const end = sliceEnd(text, at);
        pending.push(post({ key, id, name, at, text: text.slice(at, end) }));
        at = end;
        if (pending.length === IN_FLIGHT && !(await next())) return settle(reply);
      }
    }
    while (pending.length > 0) {
      if (!(await next())) return settle(reply);
    }
    // Only a host that asked for nothing more would leave the call here.
    return settle(reply);
  }

  // A call of JSON arguments: in one message, or sliced when it holds long texts.
  function call(cmd, args) {
    const carried = carry(args);
    const long = carried && typeof carried === "object" && !Array.isArray(carried)
      ? Object.keys(carried).filter((name) => typeof carried[name] === "string" &&
                                              carried[name].length > SLICE)
      : [];
    return long.length === 0 ? post({ key, cmd, args: carried }).then(settle)
                             : sliced(cmd, carried, long);
  }

  function invoke(cmd, args) {
    try {
      const answer = isBytes(args) ? post({ key, cmd, bytes: true }).then(settle) : call(cmd, args);
      return answer.catch((error) => { throw bare(error); });
    } catch (error) {
      return Promise.reject(bare(error));
    }
  }

  const core = Object.freeze({ invoke });
  Object.defineProperty(window, "__QOLA_HOST__", {
    value: Object.freeze({ core }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
