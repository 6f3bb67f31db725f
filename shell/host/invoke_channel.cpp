#include "host/invoke_channel.hpp"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <utility>
#include <vector>

#include "host/main_thread.hpp"

namespace qola::host {

std::string page_api_script_template() {
  // The handler is captured before any page script runs, so a page that later replaces
  // window.webkit still reaches the host the same way. Every answer arrives as a value: either
  // { value } or { rejected: true, message }, turned here into a resolution or a rejection with the
  // bare message text, which the bridge shows as it is. (The engine's own error replies would
  // arrive as Error objects, and cut their text at the first NUL character.)
  return R"JS((() => {
  "use strict";
  const key = "@INVOKE_KEY@";
  const handler = window.webkit.messageHandlers.)JS" +
         std::string(kInvokeHandlerName) + R"JS(;
  const post = handler.postMessage.bind(handler);
  const bare = (error) => (error instanceof Error ? error.message : error);
  const settle = (reply) => {
    if (reply === undefined || reply === null) return reply;
    if (reply.rejected === true) throw reply.message;
    return reply.value;
  };
  // The engine's message transport turns an ArrayBuffer or a typed array into a plain object, so a
  // bytes payload is named as such instead of being sent.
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
  // The engine silently drops a message it cannot clone (a function, a symbol, a node, a proxy
  // anywhere in it) and the call would never settle. Arguments therefore travel with JSON's
  // meaning, as a JSON argument object would: top-level texts as they are (an export's text is not
  // copied), every other member through a JSON round trip.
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
  function invoke(cmd, args) {
    try {
      const message = isBytes(args) ? { key, cmd, bytes: true } : { key, cmd, args: carry(args) };
      return post(message).then(settle, (error) => { throw bare(error); });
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
)JS";
}

namespace {

// The UTF-8 form of a page string. The engine's conversion stops at the first lone surrogate and
// drops the rest of the text without a word ("save_export\uD800" would read as "save_export"), and
// a JavaScript string may hold lone surrogates. So the string is first made well-formed in the
// message's own context, each lone surrogate becoming U+FFFD as browsers encode text; a string
// that is well-formed already (every 8-bit one, such as Base64) comes back as it is, uncopied.
GBytes* string_bytes(JSCValue* value) {
  JSCValue* well_formed = jsc_value_object_invoke_method(value, "toWellFormed", G_TYPE_NONE);
  GBytes* bytes = nullptr;
  if (well_formed && jsc_value_is_string(well_formed)) {
    bytes = jsc_value_to_string_as_bytes(well_formed);
  } else {
    jsc_context_clear_exception(jsc_value_get_context(value));
    bytes = jsc_value_to_string_as_bytes(value);
  }
  if (well_formed) g_object_unref(well_formed);
  return bytes;
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    if (GBytes* bytes = string_bytes(value)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      text.assign(data ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  if (value) g_object_unref(value);
  return text;
}

// One member of the argument object, taken from the engine's value while the message is at hand.
// A text keeps the engine's own UTF-8 copy (an export's text can be 358 MB) in a shared GBytes, so
// reading it later copies nothing.
struct SnapshotMember {
  core::ValueKind kind = core::ValueKind::Undefined;
  bool boolean = false;
  double number = 0;
  GBytes* text = nullptr;
};

SnapshotMember snapshot_member(JSCValue* value) {
  SnapshotMember member;
  if (!value || jsc_value_is_undefined(value)) {
    member.kind = core::ValueKind::Undefined;
  } else if (jsc_value_is_null(value)) {
    member.kind = core::ValueKind::Null;
  } else if (jsc_value_is_boolean(value)) {
    member.kind = core::ValueKind::Boolean;
    member.boolean = jsc_value_to_boolean(value);
  } else if (jsc_value_is_number(value)) {
    const core::ArgumentValue number = core::number_value(jsc_value_to_double(value));
    member.kind = number.kind;
    member.number = number.number;
  } else if (jsc_value_is_string(value)) {
    member.kind = core::ValueKind::String;
    member.text = string_bytes(value);
  } else if (jsc_value_is_array_buffer(value) || jsc_value_is_typed_array(value)) {
    member.kind = core::ValueKind::Bytes;
  } else if (jsc_value_is_array(value)) {
    member.kind = core::ValueKind::Sequence;
  } else {
    member.kind = core::ValueKind::Map;
  }
  return member;
}

// The page's argument object, converted on the main thread when the call arrives. The engine's
// values live in a context that is the engine's to drop, so none of them is kept; what the
// commands later read is this snapshot, from any thread.
class ArgumentSnapshot final : public ArgumentObject, public core::Payload {
 public:
  explicit ArgumentSnapshot(JSCValue* arguments) {
    if (!arguments) return;
    bytes_ = jsc_value_is_array_buffer(arguments) || jsc_value_is_typed_array(arguments);
    object_ = !bytes_ && jsc_value_is_object(arguments) && !jsc_value_is_array(arguments) &&
              !jsc_value_is_function(arguments);
    if (!object_) return;
    gchar** names = jsc_value_object_enumerate_properties(arguments);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* value = jsc_value_object_get_property(arguments, *name);
      members_.emplace_back(*name, snapshot_member(value));
      if (value) g_object_unref(value);
    }
    g_strfreev(names);
  }

  ~ArgumentSnapshot() override {
    for (auto& [name, member] : members_) {
      if (member.text) g_bytes_unref(member.text);
    }
  }

  const core::Payload& payload() const override { return *this; }
  bool is_bytes() const override { return bytes_; }
  bool is_object() const override { return object_; }

  core::ArgumentValue member(std::string_view key) const override {
    core::ArgumentValue result;
    for (const auto& [name, member] : members_) {
      if (name != key) continue;
      result.kind = member.kind;
      result.boolean = member.boolean;
      result.number = member.number;
      if (member.text) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(member.text, &size));
        GBytes* held = g_bytes_ref(member.text);
        result.text = core::OwnedText(data ? data : "", size, [held] { g_bytes_unref(held); });
      }
      break;
    }
    return result;
  }

 private:
  bool bytes_ = false;
  bool object_ = false;
  std::vector<std::pair<std::string, SnapshotMember>> members_;
};

// The context in which answer values are made: one of our own, on the main thread. Values of the
// engine's message context are not kept past the message (that context is the engine's to drop).
JSCContext* answer_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

// A JavaScript string of exactly these UTF-8 bytes, NUL characters included.
JSCValue* new_string(JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

// Owns the engine's reply object from the main thread, where it was received, until the answer
// (or the drop) is carried out on the main thread again. Nothing of the engine is touched off the
// main thread: ownership moves into the posted work.
class ScriptMessageChannel final : public Responder::Channel {
 public:
  explicit ScriptMessageChannel(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)) {}

  ~ScriptMessageChannel() override {
    if (!reply_) return;
    post_to_main_thread([reply = reply_] { webkit_script_message_reply_unref(reply); });
  }

  void resolve(Answer answer) override {
    post_to_main_thread([reply = std::exchange(reply_, nullptr), answer = std::move(answer)] {
      JSCContext* context = answer_context();
      JSCValue* value =
          answer.text ? new_string(context, *answer.text) : jsc_value_new_null(context);
      JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
      jsc_value_object_set_property(envelope, "value", value);
      webkit_script_message_reply_return_value(reply, envelope);
      g_object_unref(envelope);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
    });
  }

  void reject(std::string text) override {
    post_to_main_thread([reply = std::exchange(reply_, nullptr), text = std::move(text)] {
      JSCContext* context = answer_context();
      JSCValue* flag = jsc_value_new_boolean(context, TRUE);
      JSCValue* message = new_string(context, text);
      JSCValue* envelope = jsc_value_new_object(context, nullptr, nullptr);
      jsc_value_object_set_property(envelope, "rejected", flag);
      jsc_value_object_set_property(envelope, "message", message);
      webkit_script_message_reply_return_value(reply, envelope);
      g_object_unref(envelope);
      g_object_unref(message);
      g_object_unref(flag);
      webkit_script_message_reply_unref(reply);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
};

}  // namespace

PageMessage read_page_message(JSCValue* message) {
  PageMessage result;
  if (!message || !jsc_value_is_object(message)) return result;
  result.key = string_property(message, "key");
  result.command = string_property(message, "cmd");
  JSCValue* bytes = jsc_value_object_get_property(message, "bytes");
  if (bytes && jsc_value_is_boolean(bytes) && jsc_value_to_boolean(bytes)) {
    // The page script's mark for a bytes payload (see the page-side API script): carried on as an
    // empty ArrayBuffer, which is how argument reading recognises one.
    result.arguments =
        jsc_value_new_array_buffer(jsc_value_get_context(message), nullptr, 0, nullptr, nullptr);
  } else {
    result.arguments = jsc_value_object_get_property(message, "args");
  }
  if (bytes) g_object_unref(bytes);
  return result;
}

std::shared_ptr<ArgumentObject> make_argument_object(JSCValue* arguments) {
  auto snapshot = std::make_shared<ArgumentSnapshot>(arguments);
  if (arguments) g_object_unref(arguments);
  return snapshot;
}

Responder make_responder(WebKitScriptMessageReply* reply) {
  return Responder(std::make_unique<ScriptMessageChannel>(reply));
}

}  // namespace qola::host
