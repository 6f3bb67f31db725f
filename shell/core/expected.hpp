// A tiny result type: either a value or one complete user sentence that says what went wrong.
//
// Errors travel as values through the core, so that nothing has to be thrown across the GLib
// callbacks the host is built on. g++ 12 has no std::expected yet; this covers what we need of it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qola::core {

template <class T>
class Result {
 public:
  // Implicit from a value, so a function can simply `return value;`.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}

  static Result failure(std::string message) {
    return Result(std::in_place_index<1>, std::move(message));
  }

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // Precondition: has_value().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Precondition: !has_value().
  const std::string& error() const { return std::get<1>(state_); }

 private:
  Result(std::in_place_index_t<1> tag, std::string message) : state_(tag, std::move(message)) {}

  std::variant<T, std::string> state_;
};

// The value-less form: success, or the sentence of a failure.
struct Done {};
using Status = Result<Done>;
inline Status ok() {
  return Done{};
}
inline Status failed(std::string message) {
  return Status::failure(std::move(message));
}

}  // namespace qola::core
