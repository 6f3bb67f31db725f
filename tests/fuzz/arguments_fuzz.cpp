// Argument reading over payloads made from fuzz bytes: never crashes, every failure text has one
// of the documented forms, every text read is well-formed UTF-8 (and unchanged when it already
// was), and every foreign buffer handed out is given back exactly once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/arguments.hpp"
#include "core/utf8.hpp"

namespace {

using namespace qola::core;

struct Member {
  ValueKind kind;
  bool boolean;
  double number;
  std::string text;
};

// Layout: one byte for the payload's shape, then records of
// [key selector][kind][length][length bytes of value].
class FuzzPayload : public Payload {
 public:
  FuzzPayload(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // 0 makes an object payload, 1 a bytes payload and 2 neither; empty input keeps shape 2 and no
    // members.
    shape_ = data[0] % 3;
    std::size_t pos = 1;
    // A record needs its three header bytes, and a length past the end is cut to what is left:
    // with size 10 and a header at 1 to 3, a length of 200 keeps 6 bytes.
    while (pos + 3 <= size) {
      const std::uint8_t selector = data[pos];
      const std::uint8_t kind = data[pos + 1];
      std::size_t length = data[pos + 2];
      pos += 3;
      if (length > size - pos) length = size - pos;
      const std::string value(reinterpret_cast<const char*>(data + pos), length);
      pos += length;

      static const char* const kKeys[] = {"name", "dataBase64", "url", "Name", ""};
      // Selector % 6 picks name, dataBase64, url, the wrongly cased Name or the empty key, and 5
      // uses the value itself as the key.
      const std::string key = selector % 6 == 5 ? value : kKeys[selector % 6];
      // kind % 9 chooses the kind and bit 0x80 sets the boolean.
      Member member{static_cast<ValueKind>(kind % 9), (kind & 0x80) != 0, 0, value};
      // The first eight value bytes become the number; shorter values leave it 0.
      if (length >= sizeof(double)) std::memcpy(&member.number, value.data(), sizeof(double));
      if ((kind & 0x40) != 0) {
        // Classified as the engine side would; otherwise the kind as given, however odd.
        const ArgumentValue classified = number_value(member.number);
        // Only numeric kinds are reclassified; others keep their fuzzed kind even with bit 0x40
        // set.
        if (member.kind == ValueKind::Integer || member.kind == ValueKind::Float) {
          member.kind = classified.kind;
        }
      }
      // emplace keeps the first member for a repeated key and drops later ones.
      members_.emplace(key, std::move(member));
    }
  }

  bool is_bytes() const override { return shape_ == 1; }
  bool is_object() const override { return shape_ == 0; }
  // An absent key yields a default ArgumentValue; only a String member carries text, a view of the
  // stored bytes whose release callback counts given_back.
  ArgumentValue member(std::string_view key) const override {
    ArgumentValue value;
    const auto found = members_.find(std::string(key));
    if (found == members_.end()) return value;
    value.kind = found->second.kind;
    value.boolean = found->second.boolean;
    value.number = found->second.number;
    if (value.kind == ValueKind::String) {
      const std::string& text = found->second.text;
      ++handed_out;
      value.text = OwnedText(text.data(), text.size(), [this] { ++given_back; });
    }
    return value;
  }

  const Member* find(std::string_view key) const {
    const auto found = members_.find(std::string(key));
    return found == members_.end() ? nullptr : &found->second;
  }

  // Mutable because member() is const but must count every handout.
  mutable int handed_out = 0;
  mutable int given_back = 0;

 private:
  unsigned shape_ = 2;
  std::map<std::string, Member> members_;
};

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void check(std::string_view command, std::span<const std::string_view> keys,
           const FuzzPayload& payload) {
  const auto result = read_string_arguments(command, keys, payload);
  if (result.has_value()) {
    // On success: one text per key, each valid UTF-8, taken from a String member, and unchanged
    // whenever the sent text was already valid UTF-8.
    if (result.value().size() != keys.size()) __builtin_trap();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string_view text = result.value()[i].view();
      if (!is_valid_utf8(text)) __builtin_trap();
      const Member* member = payload.find(keys[i]);
      if (member == nullptr || member->kind != ValueKind::String) __builtin_trap();
      if (is_valid_utf8(member->text) && text != member->text) __builtin_trap();
    }
    return;
  }

  // "invalid args `<key>` for command `<command>`: <reason>" for one of the keys.
  const std::string& error = result.error();
  bool matched = false;
  for (const std::string_view key : keys) {
    const std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    if (!starts_with(error, prefix)) continue;
    const std::string_view reason = std::string_view(error).substr(prefix.size());
    const std::string bytes = "command " + std::string(command) + " expected a value for key " +
                              std::string(key) + " but the IPC call used a bytes payload";
    const std::string missing =
        "command " + std::string(command) + " missing required key " + std::string(key);
    // A bytes payload may only fail on the first key, with the bytes-payload reason.
    if (payload.is_bytes()) {
      matched = reason == bytes && key == keys[0];
    } else if (reason == missing) {
      const Member* member = payload.find(key);
      // Missing is allowed only when the payload is not an object, the key is absent or its kind
      // is Undefined.
      matched = !payload.is_object() || member == nullptr || member->kind == ValueKind::Undefined;
    } else {
      matched = starts_with(reason, "invalid type: ") && ends_with(reason, ", expected a string");
    }
    // Only the first key whose prefix matches is judged.
    break;
  }
  if (!matched) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FuzzPayload payload(data, size);
  check(kSaveExportCommand, kSaveExportKeys, payload);
  check(kOpenExternalCommand, kOpenExternalKeys, payload);
  // Both checks have dropped their results, so every text handed out must have been released
  // exactly once.
  if (payload.handed_out != payload.given_back) __builtin_trap();
  return 0;
}
