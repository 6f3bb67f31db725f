#include "host/invoke_channel.hpp"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <utility>

#include "host/main_thread.hpp"

namespace qola::host {

std::string page_api_script_template() {
  // The handler is captured before any page script runs, so a page that later replaces
  // window.webkit still reaches the host the same way. The engine rejects with an Error object;
  // the bridge shows rejection texts as they are, so the bare message is handed on.
  return R"JS((() => {
  "use strict";
  const key = "@INVOKE_KEY@";
  const handler = window.webkit.messageHandlers.qolaInvoke;
  const post = handler.postMessage.bind(handler);
  const bare = (error) => (error instanceof Error ? error.message : error);
  function invoke(cmd, args) {
    try {
      return post({ key, cmd, args }).catch((error) => { throw bare(error); });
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

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      text.assign(data ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  if (value) g_object_unref(value);
  return text;
}

class JscPayload final : public core::Payload {
 public:
  explicit JscPayload(JSCValue* value) : value_(value) {}

  bool is_bytes() const override {
    return jsc_value_is_array_buffer(value_) || jsc_value_is_typed_array(value_);
  }

  bool is_object() const override {
    return jsc_value_is_object(value_) && !jsc_value_is_array(value_) && !is_bytes() &&
           !jsc_value_is_function(value_);
  }

  core::ArgumentValue member(std::string_view key) const override {
    core::ArgumentValue result{};
    result.kind = core::ValueKind::Undefined;
    if (!is_object()) return result;
    const std::string name(key);
    JSCValue* value = jsc_value_object_get_property(value_, name.c_str());
    if (!value) return result;
    if (jsc_value_is_undefined(value)) {
      result.kind = core::ValueKind::Undefined;
    } else if (jsc_value_is_null(value)) {
      result.kind = core::ValueKind::Null;
    } else if (jsc_value_is_boolean(value)) {
      result.kind = core::ValueKind::Boolean;
      result.boolean = jsc_value_to_boolean(value);
    } else if (jsc_value_is_number(value)) {
      const double number = jsc_value_to_double(value);
      result.number = number;
      result.kind = std::isfinite(number) && std::trunc(number) == number &&
                            std::fabs(number) <= 9007199254740992.0
                        ? core::ValueKind::Integer
                        : core::ValueKind::Float;
    } else if (jsc_value_is_string(value)) {
      result.kind = core::ValueKind::String;
      // The engine's own UTF-8 copy is used as it is: an export's text can be 358 MB.
      GBytes* bytes = jsc_value_to_string_as_bytes(value);
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      result.text = core::OwnedText(data ? data : "", size, [bytes] { g_bytes_unref(bytes); });
    } else if (jsc_value_is_array_buffer(value) || jsc_value_is_typed_array(value)) {
      result.kind = core::ValueKind::Bytes;
    } else if (jsc_value_is_array(value)) {
      result.kind = core::ValueKind::Sequence;
    } else {
      result.kind = core::ValueKind::Map;
    }
    g_object_unref(value);
    return result;
  }

 private:
  JSCValue* value_;
};

class JscArgumentObject final : public ArgumentObject {
 public:
  // Takes over the caller's reference.
  explicit JscArgumentObject(JSCValue* value) : value_(value), payload_(value_) {}
  ~JscArgumentObject() override {
    post_to_main_thread([value = value_] { g_object_unref(value); });
  }
  const core::Payload& payload() const override { return payload_; }

 private:
  JSCValue* value_;
  JscPayload payload_;
};

class UndefinedPayload final : public core::Payload {
 public:
  bool is_bytes() const override { return false; }
  bool is_object() const override { return false; }
  core::ArgumentValue member(std::string_view) const override {
    core::ArgumentValue result{};
    result.kind = core::ValueKind::Undefined;
    return result;
  }
};

class NoArguments final : public ArgumentObject {
 public:
  const core::Payload& payload() const override { return payload_; }

 private:
  UndefinedPayload payload_;
};

// The context in which answer values are made: one of our own, on the main thread. Values of the
// engine's message context are not kept past the message (that context is the engine's to drop).
JSCContext* answer_context() {
  static JSCContext* context = jsc_context_new();
  return context;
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
      JSCValue* value = nullptr;
      if (answer.text) {
        GBytes* bytes = g_bytes_new(answer.text->data(), answer.text->size());
        value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
      } else {
        value = jsc_value_new_null(context);
      }
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
    });
  }

  void reject(std::string text) override {
    post_to_main_thread([reply = std::exchange(reply_, nullptr), text = std::move(text)] {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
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
  result.arguments = jsc_value_object_get_property(message, "args");
  return result;
}

std::shared_ptr<ArgumentObject> make_argument_object(JSCValue* arguments) {
  if (!arguments) return std::make_shared<NoArguments>();
  return std::make_shared<JscArgumentObject>(arguments);
}

Responder make_responder(WebKitScriptMessageReply* reply) {
  return Responder(std::make_unique<ScriptMessageChannel>(reply));
}

}  // namespace qola::host
