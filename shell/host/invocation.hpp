#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/arguments.hpp"
#include "core/expected.hpp"

namespace qola::host {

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

using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace qola::host
