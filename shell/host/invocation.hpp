#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/arguments.hpp"
#include "core/expected.hpp"

namespace qola::host {

class Runtime;

// What a command answers on success: a JSON string, or JSON null when `text` is empty.
struct Answer {
  std::optional<std::string> text;
};

// The one-shot path back to the page's pending call. Exactly one of resolve/reject takes effect;
// the first wins and later calls do nothing. Either may be called from any thread. Dropping a
// responder unanswered releases the engine's reply object, which then settles the call by itself.
class Responder {
 public:
  class Channel {
   public:
    virtual ~Channel() = default;
    virtual void resolve(Answer answer) = 0;
    virtual void reject(std::string message) = 0;
  };

  explicit Responder(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = default;

  void resolve(Answer answer) {
    if (auto channel = take()) channel->resolve(std::move(answer));
  }
  void reject(std::string message) {
    if (auto channel = take()) channel->reject(std::move(message));
  }
  void answer(core::Result<Answer> outcome) {
    if (outcome) {
      resolve(std::move(outcome.value()));
    } else {
      reject(outcome.error());
    }
  }

 private:
  std::unique_ptr<Channel> take() { return std::move(channel_); }
  std::unique_ptr<Channel> channel_;
};

// The calling window, as the host knows it (never as the page says it is).
struct CallingWindow {
  std::string label;
  void* native_window = nullptr;  // the GtkWindow, for parenting dialogs; may be null
};

// The argument object of a call as the page passed it, readable from any thread.
class ArgumentObject {
 public:
  virtual ~ArgumentObject() = default;
  virtual const core::Payload& payload() const = 0;
};

// One admitted call from the page, handed by value to the command handler, which owns it.
struct Invocation {
  std::string command;  // exactly as the page sent it
  std::shared_ptr<ArgumentObject> arguments;
  CallingWindow window;
  Responder responder;
};

// The length of each long text of a call that the page has announced and not sent yet, by key.
using AnnouncedTexts = std::map<std::string, std::size_t, std::less<>>;

// What the host asks of the application about the page's calls. Called on the main thread.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;

  // The argument keys `command` reads, in the order it reads them; empty for a name the
  // application does not know (whose call then finds no command). Only these members of the
  // page's argument object are ever read.
  virtual std::span<const std::string_view> keys_read(std::string_view command) const = 0;

  // The checks a call can pass or fail before its long texts have arrived, made when the page
  // announces them: `preview` holds every other argument, and each long text stands in as an
  // empty text of the kind String; `announced` holds their lengths, of which the UTF-8 texts will
  // have at least as many bytes. A refusal text ends the call before anything of it is kept; it
  // must be the text the complete call would get.
  virtual std::optional<std::string> check_announced(const Invocation& preview,
                                                     const AnnouncedTexts& announced) const = 0;

  // Starts the command of a complete call as a task on `runtime` and answers true, or answers
  // false for a name it does not know (the host then rejects the call as not found).
  virtual bool dispatch(Invocation& invocation, Runtime& runtime) = 0;
};

}  // namespace qola::host
