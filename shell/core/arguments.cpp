/*
 * Reads a command's string arguments from the page payload and builds the texts of the page-facing
 * error messages. OwnedText either owns a std::string or borrows a foreign buffer whose release
 * callback runs exactly once: its moves empty the source, and reset clears the fields before it
 * calls the callback. read_string_arguments walks the keys in order, classifies each member
 * through ArgumentValue, and stops at the first failure. describe_found and float_text name a
 * value of the wrong type in the error message.
 */
#include "core/arguments.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/utf8.hpp"

namespace qola::core {
namespace {

// Up to this magnitude every integer is exactly representable as a double; beyond it some integers
// are not.
constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

// For example, ("open_external", "url", "x") gives "invalid args `url` for command
// `open_external`: x".
std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  std::string message = "invalid args `";
  message.append(key);
  message.append("` for command `");
  message.append(command);
  message.append("`: ");
  message.append(reason);
  return message;
}

std::string float_text(double number) {
  // Non-finite values are given fixed words instead of being formatted.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  // Fixed notation with no precision given is the shortest text that reads back exactly; the
  // largest double needs 309 digits before the point, the smallest ~1075 after it.
  char buffer[1200];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (error != std::errc{}) return "NaN";  // cannot happen with this buffer
  std::string text(buffer, end);
  // A whole number has no point in fixed notation, so 5.0 prints as "5" and becomes "5.0"; 1.5
  // stays "1.5".
  if (text.find('.') == std::string::npos) text.append(".0");
  return text;
}

}  // namespace

// The source is left empty with no callbacks, so its destructor gives back nothing and the release
// still runs only once.
OwnedText::OwnedText(OwnedText&& other) noexcept
    : owned_(std::move(other.owned_)),
      foreign_data_(other.foreign_data_),
      foreign_size_(other.foreign_size_),
      foreign_(other.foreign_),
      release_(std::move(other.release_)),
      release_front_(std::move(other.release_front_)) {
  other.owned_.clear();
  other.foreign_data_ = nullptr;
  other.foreign_size_ = 0;
  other.foreign_ = false;
  other.release_ = nullptr;
  other.release_front_ = nullptr;
}

OwnedText& OwnedText::operator=(OwnedText&& other) noexcept {
  if (this != &other) {
    // This text's own storage is given back before it takes over the other's.
    reset();
    owned_ = std::move(other.owned_);
    foreign_data_ = other.foreign_data_;
    foreign_size_ = other.foreign_size_;
    foreign_ = other.foreign_;
    release_ = std::move(other.release_);
    release_front_ = std::move(other.release_front_);
    other.owned_.clear();
    other.foreign_data_ = nullptr;
    other.foreign_size_ = 0;
    other.foreign_ = false;
    other.release_ = nullptr;
    other.release_front_ = nullptr;
  }
  return *this;
}

void OwnedText::reset() noexcept {
  // Take the callback out first, so a release that somehow reaches this text again finds it empty.
  std::function<void()> release = std::move(release_);
  release_ = nullptr;
  release_front_ = nullptr;
  foreign_data_ = nullptr;
  foreign_size_ = 0;
  foreign_ = false;
  // Swapping with an empty string also frees the capacity, which clear would keep.
  std::string().swap(owned_);
  // The callback runs last, when this object is already empty.
  if (release) release();
}

ArgumentValue number_value(double number) {
  ArgumentValue value;
  value.number = number;
  // 3.0 is an Integer; 2.5 is a Float; 1e300 has no fractional part but exceeds 2^53, so it is a
  // Float; NaN and infinity fail isfinite.
  const bool integral = std::isfinite(number) && std::trunc(number) == number &&
                        std::fabs(number) <= kLargestExactInteger;
  value.kind = integral ? ValueKind::Integer : ValueKind::Float;
  return value;
}

std::string describe_found(const ArgumentValue& value) {
  switch (value.kind) {
    case ValueKind::Undefined:
      return "unit value";
    case ValueKind::Null:
      return "null";
    case ValueKind::Boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case ValueKind::Integer: {
      // number_value never calls a value outside +-2^53 (or NaN) an Integer; a hand-built one is
      // described as the float it is rather than converted with undefined behaviour.
      const double number = value.number;
      if (!(std::fabs(number) <= kLargestExactInteger)) {
        return "floating point `" + float_text(number) + "`";
      }
      // Within ±2^53 the conversion to int64_t is exact.
      return "integer `" + std::to_string(static_cast<std::int64_t>(number)) + "`";
    }
    case ValueKind::Float:
      return "floating point `" + float_text(value.number) + "`";
    case ValueKind::String:
      return "string \"" + std::string(value.text.view()) + "\"";
    case ValueKind::Sequence:
      return "sequence";
    case ValueKind::Map:
      return "map";
    case ValueKind::Bytes:
      return "byte array";
  }
  // Reached only by a kind value outside the enumeration.
  return "unit value";
}

Result<std::vector<OwnedText>> read_string_arguments(std::string_view command,
                                                     std::span<const std::string_view> keys,
                                                     const Payload& payload) {
  std::vector<OwnedText> texts;
  texts.reserve(keys.size());
  for (const std::string_view key : keys) {
    // The check sits inside the loop so that the message names the first key.
    if (payload.is_bytes()) {
      std::string reason = "command ";
      reason.append(command);
      reason.append(" expected a value for key ");
      reason.append(key);
      reason.append(" but the IPC call used a bytes payload");
      return Result<std::vector<OwnedText>>::failure(argument_error(command, key, reason));
    }
    ArgumentValue value;
    // A payload that is not an object leaves the value Undefined, which is reported as a missing
    // key.
    if (payload.is_object()) value = payload.member(key);
    if (value.kind == ValueKind::Undefined) {
      std::string reason = "command ";
      reason.append(command);
      reason.append(" missing required key ");
      reason.append(key);
      return Result<std::vector<OwnedText>>::failure(argument_error(command, key, reason));
    }
    // Null, booleans, numbers, arrays, maps and bytes all end here.
    if (value.kind != ValueKind::String) {
      const std::string reason = "invalid type: " + describe_found(value) + ", expected a string";
      return Result<std::vector<OwnedText>>::failure(argument_error(command, key, reason));
    }
    if (!is_valid_utf8(value.text.view())) {
      // Only texts with lone surrogates or other damage are copied; the original is given back
      // as soon as the repaired copy exists.
      OwnedText repaired(to_well_formed_utf8(value.text.view()));
      // The move assignment resets the old text, so the engine's buffer is given back as soon as
      // the repaired copy exists.
      value.text = std::move(repaired);
    }
    texts.push_back(std::move(value.text));
  }
  // One text per key, in key order; callers index them by position.
  return texts;
}

}  // namespace qola::core
