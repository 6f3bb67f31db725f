#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace qola::host {

// Counts pieces of work that are under way (page calls not yet answered, saves being written), so
// that something can wait for them to finish: the end of the process, a test between two cases.
// Any thread may enter, leave and wait.
class InFlight {
 public:
  // One piece of work: counted from enter() until the token is destroyed (or moved from and then
  // destroyed). Tokens may outlive the InFlight that made them.
  class Token {
   public:
    Token() = default;
    Token(Token&& other) noexcept : state_(std::move(other.state_)) {}
    Token& operator=(Token&& other) noexcept {
      if (this != &other) {
        leave();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    ~Token() { leave(); }

    explicit operator bool() const { return state_ != nullptr; }

   private:
    friend class InFlight;
    struct State;
    explicit Token(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void leave() noexcept;
    std::shared_ptr<State> state_;
  };

  InFlight() : state_(std::make_shared<Token::State>()) {}

  Token enter();
  std::size_t count() const;

  // Blocks until nothing is in flight or `deadline` has passed; true when nothing is.
  bool wait_until_idle(std::chrono::steady_clock::time_point deadline) const;

 private:
  std::shared_ptr<Token::State> state_;
};

struct InFlight::Token::State {
  mutable std::mutex mutex;
  mutable std::condition_variable idle;
  std::size_t count = 0;
};

inline void InFlight::Token::leave() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (--state_->count == 0) state_->idle.notify_all();
  }
  state_.reset();
}

inline InFlight::Token InFlight::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
  return Token(state_);
}

inline std::size_t InFlight::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->count;
}

inline bool InFlight::wait_until_idle(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_until(lock, deadline, [&] { return state_->count == 0; });
}

}  // namespace qola::host
