// Reading a command's string arguments from the page's argument object.
//
// The engine side implements Payload over its own value type; this file holds the rules and the
// texts, so they can be tested without an engine. Texts can be huge (an export is up to 358 MB of
// Base64), so a string argument keeps the engine's own buffer instead of copying it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"

namespace qola::core {

inline constexpr std::string_view kSaveExportCommand = "save_export";
inline constexpr std::string_view kOpenExternalCommand = "open_external";

// The keys each command reads, in the order they are read.
inline constexpr std::array<std::string_view, 2> kSaveExportKeys = {"name", "dataBase64"};
inline constexpr std::array<std::string_view, 1> kOpenExternalKeys = {"url"};

// An owned, immutable text. Its storage is either a std::string or a foreign buffer (the engine's
// copy of a page string) that a callback gives back; the callback runs exactly once, when the
// text is reset, reassigned or destroyed. Move-only, so ownership of the buffer is never shared.
class OwnedText {
 public:
  OwnedText() noexcept = default;
  explicit OwnedText(std::string text) noexcept : owned_(std::move(text)) {}
  // `release` may be empty when nothing needs to be given back. `release_front`, when given, is
  // told how many bytes from the start will not be read again (see release_front()).
  OwnedText(const char* data, std::size_t size, std::function<void()> release,
            std::function<void(std::size_t)> release_front = {}) noexcept
      : foreign_data_(data),
        foreign_size_(size),
        foreign_(true),
        release_(std::move(release)),
        release_front_(std::move(release_front)) {}

  OwnedText(OwnedText&& other) noexcept;
  OwnedText& operator=(OwnedText&& other) noexcept;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() { reset(); }

  std::string_view view() const noexcept {
    return foreign_ ? std::string_view(foreign_data_, foreign_size_) : std::string_view(owned_);
  }

  // Gives the storage back at once; the text is empty afterwards.
  void reset() noexcept;

  // Says that the first `count` bytes will not be read again, so that their owner may give back
  // their memory early (a reader working through a text of hundreds of MB). Those bytes are
  // unspecified afterwards; the rest stays as it was. Does nothing for most texts.
  void release_front(std::size_t count) noexcept {
    if (release_front_) release_front_(count);
  }

 private:
  std::string owned_;
  const char* foreign_data_ = nullptr;
  std::size_t foreign_size_ = 0;
  bool foreign_ = false;
  std::function<void()> release_;
  std::function<void(std::size_t)> release_front_;
};

// The kind of a JSON value, as the engine found it. Bytes stands for an ArrayBuffer or typed array.
enum class ValueKind { Undefined, Null, Boolean, Integer, Float, String, Sequence, Map, Bytes };

// One member of the argument object. `boolean` holds a Boolean's value, `number` an Integer's or
// a Float's, `text` a String's; the other fields are unused for the other kinds.
struct ArgumentValue {
  ValueKind kind = ValueKind::Undefined;
  bool boolean = false;
  double number = 0;
  OwnedText text;
};

// A number as JSON sees it: Integer when it has no fractional part and lies within +-2^53 (the
// range in which every integer is exact), Float otherwise.
ArgumentValue number_value(double number);

// What the page passed as the argument payload. Implemented by the engine side; faked in tests.
class Payload {
 public:
  virtual ~Payload() = default;
  // An ArrayBuffer or typed array given as the whole payload.
  virtual bool is_bytes() const = 0;
  // A plain object: not null, not an array.
  virtual bool is_object() const = 0;
  // The member of that key (matched exactly, case-sensitively); kind Undefined when it is absent
  // or undefined.
  virtual ArgumentValue member(std::string_view key) const = 0;
};

// How a value is named in the invalid-type message, in the customary wording of JSON
// deserialisers:
//   Null "null"; Boolean "boolean `true`" / "boolean `false`"; Integer "integer `5`";
//   Float "floating point `1.5`" (shortest text that reads back as the same double, positional
//   notation, ".0" added to whole numbers: `1e21` is "floating point `1000000000000000000000.0`";
//   "NaN", "inf", "-inf" for the non-finite); String "string \"<text>\"" (never needed here);
//   Sequence "sequence"; Map "map"; Bytes "byte array"; Undefined "unit value".
std::string describe_found(const ArgumentValue& value);

// Reads the string arguments `keys` of `command`, in order; the first failing key ends the
// reading. A failure is the sentence the page receives:
//   "invalid args `<key>` for command `<command>`: <reason>", the reason being
//   - "command <command> expected a value for key <key> but the IPC call used a bytes payload",
//   - "command <command> missing required key <key>" (not an object, or the member is absent or
//     undefined; null is a value of the wrong kind, not a missing one), or
//   - "invalid type: <found>, expected a string" (describe_found).
// Each text comes back well-formed: a text holding lone surrogates or other ill-formed sequences
// is replaced by its repaired copy (to_well_formed_utf8); well-formed texts are not copied.
Result<std::vector<OwnedText>> read_string_arguments(std::string_view command,
                                                     std::span<const std::string_view> keys,
                                                     const Payload& payload);

}  // namespace qola::core
