// Strict Base64: decoding any input never crashes; whatever it accepts is exactly the canonical
// encoding of what it decodes to; and any bytes survive encoding and decoding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qola::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto decoded = decode_base64_strict(text);
  if (decoded) {
    if (encode_base64(*decoded) != text) __builtin_trap();
    if (decoded->capacity() != base64_decode_capacity(size)) __builtin_trap();
  }

  // The same answer when decoding into storage of exactly the needed size.
  std::vector<std::uint8_t> storage(base64_decode_capacity(size));
  const auto length = decode_base64_strict_into(text, storage);
  if (length.has_value() != decoded.has_value()) __builtin_trap();
  if (length && (*length != decoded->size() ||
                 !std::equal(decoded->begin(), decoded->end(), storage.begin()))) {
    __builtin_trap();
  }

  const std::span<const std::uint8_t> bytes(data, size);
  const std::string encoded = encode_base64(bytes);
  const auto back = decode_base64_strict(encoded);
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) {
    __builtin_trap();
  }
  return 0;
}
