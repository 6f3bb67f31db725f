// Fuzz target for the URL parser. Properties: no input crashes it; whatever it accepts serialises
// to printable ASCII; and parsing that serialisation again gives the same text (a URL the shell
// compares or hands on must not change meaning when read twice).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = qola::core::url::parse(input);
  if (!parsed) return 0;
  const std::string href = parsed->href();
  for (const char ch : href) {
    if (ch < 0x20 || ch > 0x7E) std::abort();
  }
  const auto reparsed = qola::core::url::parse(href);
  if (!reparsed || reparsed->href() != href) std::abort();
  return 0;
}
