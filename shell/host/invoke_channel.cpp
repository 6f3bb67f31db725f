#include "host/invoke_channel.hpp"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/utf8.hpp"
#include "host/large_buffer.hpp"
#include "host/main_thread.hpp"
#include "host/owned.hpp"

namespace qola::host {

namespace {

using Value = GObjectPtr<JSCValue>;
using ReplyPtr = Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

Value property(JSCValue* object, const char* name) {
  return adopt(jsc_value_object_get_property(object, name));
}

bool is_present(const Value& value) {
  return value && !jsc_value_is_undefined(value.get());
}

// ENGINE WORKAROUND (WebKitGTK 2.50.6): jsc_value_to_string_as_bytes stops at the first lone
// surrogate and silently drops the rest of the text ("save_export\uD800" read as "save_export"),
// and a JavaScript string may hold lone surrogates. The string is first made well-formed in its
// own context, each lone surrogate becoming U+FFFD as browsers encode text; a well-formed string
// (every 8-bit one, such as Base64) comes back as it is, uncopied. Remove when the conversion of a
// string with a lone surrogate keeps the text after it.
BytesPtr utf8_of(JSCValue* string) {
  Value well_formed = adopt(jsc_value_object_invoke_method(string, "toWellFormed", G_TYPE_NONE));
  if (well_formed && jsc_value_is_string(well_formed.get())) {
    return BytesPtr(jsc_value_to_string_as_bytes(well_formed.get()));
  }
  jsc_context_clear_exception(jsc_value_get_context(string));
  return BytesPtr(jsc_value_to_string_as_bytes(string));
}

std::string_view view_of(GBytes* bytes) {
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data ? std::string_view(data, size) : std::string_view();
}

std::optional<std::string> text_property(JSCValue* object, const char* name) {
  Value value = property(object, name);
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  return std::string(view_of(utf8_of(value.get()).get()));
}

// A number that is a whole, non-negative count (a length, a position, an id).
std::optional<std::uint64_t> count_property(JSCValue* object, const char* name) {
  Value value = property(object, name);
  if (!value || !jsc_value_is_number(value.get())) return std::nullopt;
  const double number = jsc_value_to_double(value.get());
  if (!(number >= 0 && number <= 9007199254740992.0) || std::floor(number) != number) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(number);
}

// One member of the argument object, taken from the engine's value while the message is at hand.
// A text is held by whatever owns its bytes (the engine's UTF-8 copy, or the buffer a long text
// was put together in), so reading it later copies nothing.
struct Member {
  core::ValueKind kind = core::ValueKind::Undefined;
  bool boolean = false;
  double number = 0;
  std::shared_ptr<const void> text_owner;
  std::string_view text;
  // For a text put together from slices: gives back the memory of what a reader is done with.
  std::function<void(std::size_t)> release_front;
};

Member member_of(const Value& value) {
  Member member;
  JSCValue* v = value.get();
  if (!v || jsc_value_is_undefined(v)) {
    member.kind = core::ValueKind::Undefined;
  } else if (jsc_value_is_null(v)) {
    member.kind = core::ValueKind::Null;
  } else if (jsc_value_is_boolean(v)) {
    member.kind = core::ValueKind::Boolean;
    member.boolean = jsc_value_to_boolean(v);
  } else if (jsc_value_is_number(v)) {
    const core::ArgumentValue number = core::number_value(jsc_value_to_double(v));
    member.kind = number.kind;
    member.number = number.number;
  } else if (jsc_value_is_string(v)) {
    member.kind = core::ValueKind::String;
    std::shared_ptr<GBytes> bytes = utf8_of(v);
    member.text = view_of(bytes.get());
    member.text_owner = std::move(bytes);
  } else if (jsc_value_is_array_buffer(v) || jsc_value_is_typed_array(v)) {
    member.kind = core::ValueKind::Bytes;
  } else if (jsc_value_is_array(v)) {
    member.kind = core::ValueKind::Sequence;
  } else {
    member.kind = core::ValueKind::Map;
  }
  return member;
}

// The members of the page's argument object that the command reads, converted on the main thread
// when the call arrives. No engine value is kept: the engine's context is the engine's to drop.
// What the command reads later, from any thread, is this snapshot.
class ArgumentSnapshot final : public ArgumentObject, public core::Payload {
 public:
  // `args` is the message's argument object (may be absent); `bytes` marks a bytes payload.
  ArgumentSnapshot(JSCValue* args, bool bytes, std::span<const std::string_view> keys)
      : bytes_(bytes) {
    if (bytes_ || !args) return;
    object_ = jsc_value_is_object(args) && !jsc_value_is_array(args) &&
              !jsc_value_is_function(args) && !jsc_value_is_array_buffer(args) &&
              !jsc_value_is_typed_array(args);
    if (!object_) return;
    for (const std::string_view key : keys) {
      const std::string name(key);
      members_.emplace_back(name, member_of(property(args, name.c_str())));
    }
  }

  // Puts a text in place of the member `key`, held by `owner`.
  void set_text(std::string_view key, std::shared_ptr<const void> owner, std::string_view text,
                std::function<void(std::size_t)> release_front = {}) {
    Member member;
    member.kind = core::ValueKind::String;
    member.text_owner = std::move(owner);
    member.text = text;
    member.release_front = std::move(release_front);
    for (auto& [name, existing] : members_) {
      if (name == key) {
        existing = std::move(member);
        return;
      }
    }
    members_.emplace_back(std::string(key), std::move(member));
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
      if (member.text_owner) {
        result.text = core::OwnedText(
            member.text.data(), member.text.size(), [owner = member.text_owner] {},
            member.release_front);
      }
      break;
    }
    return result;
  }

 private:
  bool bytes_ = false;
  bool object_ = false;
  std::vector<std::pair<std::string, Member>> members_;
};

// A JavaScript string of exactly these UTF-8 bytes, NUL characters included.
Value new_string(JSCContext* context, std::string_view text) {
  BytesPtr bytes(g_bytes_new(text.data(), text.size()));
  return adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
}

Value new_object(JSCContext* context) {
  return adopt(jsc_value_new_object(context, nullptr, nullptr));
}

void set(const Value& object, const char* name, const Value& value) {
  jsc_value_object_set_property(object.get(), name, value.get());
}

// The reply of one page message, with the context of that message: answers are made in it.
//
// ENGINE WORKAROUND (WebKitGTK 2.50.6): answer values made in a context of our own
// (jsc_context_new) and returned later corrupt JavaScriptCore's allocator after some ten thousand
// calls (a libpas "deallocation did fail" panic, SIGTRAP). Values made in the message's own
// context do not; holding a reference to that context keeps it alive until the answer has been
// made, however late that is. The invoke soak test shows when this can change.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(retain(jsc_value_get_context(message))) {}

  JSCContext* context() const { return context_.get(); }

  // Returns `value`, made in this reply's context; the reply is used up.
  void give(const Value& value) {
    webkit_script_message_reply_return_value(reply_.get(), value.get());
    reply_.reset();
    context_.reset();
  }

  void give_answer(const Answer& answer) {
    Value envelope = new_object(context());
    set(envelope, "value",
        answer.text ? new_string(context(), *answer.text) : adopt(jsc_value_new_null(context())));
    give(envelope);
  }

  // ENGINE WORKAROUND (WebKitGTK 2.50.6): webkit_script_message_reply_return_error_message turns
  // the text into an Error and cuts it at its first NUL character, so a refusal could not echo a
  // command name as it was sent. Refusals travel as values; the page script turns them into
  // rejections with the bare text. Remove when an error reply keeps text after a NUL.
  void give_refusal(std::string_view text) {
    Value envelope = new_object(context());
    set(envelope, "rejected", adopt(jsc_value_new_boolean(context(), TRUE)));
    set(envelope, "message", new_string(context(), text));
    give(envelope);
  }

 private:
  ReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

// Carries a command's answer from whatever thread gives it to the page, on the main thread. The
// reply and its context are touched only there: ownership moves into the posted work. Dropping the
// channel unanswered releases the reply, and the engine settles the page's call by itself.
class ScriptMessageChannel final : public Responder::Channel {
 public:
  ScriptMessageChannel(PendingReply reply, InFlight::Token call)
      : reply_(std::make_unique<PendingReply>(std::move(reply))), call_(std::move(call)) {}

  ~ScriptMessageChannel() override {
    if (!reply_) return;
    post_to_main_thread([reply = std::move(reply_), call = std::move(call_)] {});
  }

  void resolve(Answer answer) override {
    post_to_main_thread([reply = std::move(reply_), answer = std::move(answer),
                         call = std::move(call_)] { reply->give_answer(answer); });
  }

  void reject(std::string text) override {
    post_to_main_thread([reply = std::move(reply_), text = std::move(text),
                         call = std::move(call_)] { reply->give_refusal(text); });
  }

 private:
  std::unique_ptr<PendingReply> reply_;
  InFlight::Token call_;  // counted until the answer (or the drop) has reached the engine
};

Responder responder(PendingReply reply, InFlight::Token call) {
  return Responder(std::make_unique<ScriptMessageChannel>(std::move(reply), std::move(call)));
}

bool same_key(std::string_view sent, std::string_view key) {
  return sent.size() == key.size() && std::memcmp(sent.data(), key.data(), key.size()) == 0;
}

}  // namespace

// One long text of a long call, as it arrives.
struct LongText {
  std::string key;
  std::size_t announced = 0;  // UTF-16 code units
  std::size_t received = 0;   // UTF-16 code units so far
  std::shared_ptr<LargeBuffer> bytes;
};

struct InvokeChannel::LongCall {
  const void* page = nullptr;
  std::string command;
  std::shared_ptr<ArgumentSnapshot> arguments;
  CallingWindow window;
  InFlight::Token call;
  std::vector<LongText> texts;  // in the order the command reads them
  std::size_t current = 0;      // the text now arriving
};

InvokeChannel::InvokeChannel(std::string key, const core::Grant& grant, CommandHandler& handler,
                             Runtime& runtime)
    : key_(std::move(key)), grant_(grant), handler_(handler), runtime_(runtime) {}

InvokeChannel::~InvokeChannel() = default;

void InvokeChannel::receive(JSCValue* message, WebKitScriptMessageReply* reply,
                            const MessageSource& source) {
  std::optional<std::string> key;
  if (message && jsc_value_is_object(message)) key = text_property(message, "key");
  if (!key || !same_key(*key, key_)) {
    // Not from the host's own page script: dropped unanswered; the engine settles the call.
    std::fprintf(stderr,
                 "qola: ignored a command call that did not carry this process's invoke key\n");
    return;
  }
  if (is_present(property(message, "id"))) {
    receive_slice(message, reply, source);
  } else {
    receive_call(message, reply, source);
  }
}

void InvokeChannel::receive_call(JSCValue* message, WebKitScriptMessageReply* raw_reply,
                                 const MessageSource& source) {
  PendingReply reply(raw_reply, message);
  const std::string command = text_property(message, "cmd").value_or("");
  if (auto refusal = core::check_command(grant_, command, source.window.label, source.own_origin)) {
    responder(std::move(reply), calls_.enter()).reject(*refusal);
    return;
  }

  const std::span<const std::string_view> keys = handler_.keys_read(command);
  Value bytes = property(message, "bytes");
  const bool is_bytes =
      bytes && jsc_value_is_boolean(bytes.get()) && jsc_value_to_boolean(bytes.get());
  Value args = property(message, "args");
  auto arguments = std::make_shared<ArgumentSnapshot>(args.get(), is_bytes, keys);

  // The long texts the command reads, in the order it reads them; those it does not read are
  // never asked for.
  std::vector<LongText> texts;
  AnnouncedTexts announced;
  Value long_texts = property(message, "long");
  if (!is_bytes && arguments->is_object() && long_texts && jsc_value_is_object(long_texts.get())) {
    for (const std::string_view key : keys) {
      const std::string name(key);
      const auto length = count_property(long_texts.get(), name.c_str());
      if (!length || *length == 0) continue;
      arguments->set_text(key, nullptr, {});
      texts.push_back(LongText{name, static_cast<std::size_t>(*length), 0, nullptr});
      announced.emplace(name, static_cast<std::size_t>(*length));
    }
  }

  if (texts.empty()) {
    dispatch(Invocation{command, std::move(arguments), source.window,
                        responder(std::move(reply), calls_.enter())});
    return;
  }

  InFlight::Token call = calls_.enter();
  const Invocation preview{command, arguments, source.window, Responder(nullptr)};
  if (auto refusal = handler_.check_announced(preview, announced)) {
    responder(std::move(reply), std::move(call)).reject(*refusal);
    return;
  }
  if (long_calls_.size() >= kMaxLongCalls) {
    responder(std::move(reply), std::move(call))
        .reject("Too many large calls are under way at once; try again when one has finished.");
    return;
  }

  // Sized for the text as announced, which is exact for the ASCII texts of exports; a text with
  // other characters grows its buffer as it arrives.
  for (LongText& text : texts) text.bytes = std::make_shared<LargeBuffer>(text.announced);
  const std::uint64_t id = next_long_call_++;
  const LongCall& opened =
      long_calls_
          .emplace(id, LongCall{source.page, command, std::move(arguments), source.window,
                                std::move(call), std::move(texts), 0})
          .first->second;

  std::vector<const char*> names;
  for (const LongText& text : opened.texts) names.push_back(text.key.c_str());
  names.push_back(nullptr);
  Value control = new_object(reply.context());
  set(control, "send",
      adopt(jsc_value_new_array_from_strv(reply.context(), const_cast<char**>(names.data()))));
  set(control, "id", adopt(jsc_value_new_number(reply.context(), static_cast<double>(id))));
  reply.give(control);
}

void InvokeChannel::receive_slice(JSCValue* message, WebKitScriptMessageReply* raw_reply,
                                  const MessageSource& source) {
  PendingReply reply(raw_reply, message);
  const auto id = count_property(message, "id");
  const auto found = id ? long_calls_.find(*id) : long_calls_.end();
  if (found == long_calls_.end() || found->second.page != source.page) {
    // Nothing is kept of a slice that belongs to no call under way.
    reply.give_refusal("This part of a call belongs to no call under way.");
    return;
  }
  LongCall& call = found->second;
  LongText& text = call.texts[call.current];

  // Ends the call with `refusal`, answered on this message; everything kept of it goes.
  auto end_call = [&](std::string refusal) {
    responder(std::move(reply), std::move(call.call)).reject(std::move(refusal));
    long_calls_.erase(found);
  };

  const auto name = text_property(message, "name");
  const auto at = count_property(message, "at");
  Value slice = property(message, "text");
  if (!name || *name != text.key || !at || *at != text.received || !slice ||
      !jsc_value_is_string(slice.get())) {
    end_call("The call was cut short: its parts arrived out of order.");
    return;
  }
  BytesPtr bytes = utf8_of(slice.get());
  const std::string_view part = view_of(bytes.get());
  const std::size_t units = core::utf16_length(part);
  if (units == 0 || units > kInvokeSliceUnits || units > text.announced - text.received) {
    end_call("The call was cut short: a part of it did not match what it announced.");
    return;
  }
  text.bytes->append(part);
  text.received += units;

  // What has arrived so far, with what is still to come, is a length the text will have at
  // least: the checks of the announced lengths apply to it as they will to the whole text.
  if (text.bytes->size() > text.received) {
    const Invocation preview{call.command, call.arguments, call.window, Responder(nullptr)};
    AnnouncedTexts at_least;
    for (const LongText& each : call.texts) {
      at_least.emplace(each.key, each.bytes->size() + (each.announced - each.received));
    }
    if (auto refusal = handler_.check_announced(preview, at_least)) {
      end_call(std::move(*refusal));
      return;
    }
  }

  if (text.received == text.announced) ++call.current;
  if (call.current < call.texts.size()) {
    Value more = new_object(reply.context());
    set(more, "more", adopt(jsc_value_new_boolean(reply.context(), TRUE)));
    reply.give(more);
    return;
  }

  for (LongText& each : call.texts) {
    const std::string_view whole = each.bytes->text();
    LargeBuffer* buffer = each.bytes.get();
    call.arguments->set_text(each.key, std::move(each.bytes), whole,
                             [buffer](std::size_t count) { buffer->release_front(count); });
  }
  Invocation invocation{std::move(call.command), std::move(call.arguments), std::move(call.window),
                        responder(std::move(reply), std::move(call.call))};
  long_calls_.erase(found);
  dispatch(std::move(invocation));
}

void InvokeChannel::dispatch(Invocation invocation) {
  const std::string command = invocation.command;
  if (!handler_.dispatch(invocation, runtime_)) {
    invocation.responder.reject("Command " + command + " not found");
  }
}

void InvokeChannel::forget_page(const void* page) {
  std::erase_if(long_calls_, [page](const auto& entry) { return entry.second.page == page; });
}

std::string page_api_script(std::string_view script_template, std::string_view key) {
  std::string script(script_template);
  for (std::size_t at = script.find(kInvokeKeyPlaceholder); at != std::string::npos;
       at = script.find(kInvokeKeyPlaceholder, at + key.size())) {
    script.replace(at, kInvokeKeyPlaceholder.size(), key);
  }
  return script;
}

}  // namespace qola::host
