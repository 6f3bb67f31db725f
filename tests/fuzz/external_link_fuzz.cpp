// The link command's own checks, whatever the page sends: never crashes; every refusal is one of
// the command's texts; an accepted link is printable ASCII of an allowed scheme, within the length
// limit, and checking it again gives it back unchanged (what is handed to the system means the
// same when the system reads it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/command_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qola::core;
  const std::string_view url(reinterpret_cast<const char*>(data), size);

  const auto link = normalise_external_link("main", url);
  if (!link) {
    if (link.error() != "Invalid link" &&
        link.error() != "Only web and email links are supported") {
      __builtin_trap();
    }
    if (size > kMaxLinkBytes && link.error() != "Invalid link") __builtin_trap();
  } else {
    const std::string& href = link.value();
    if (size > kMaxLinkBytes) __builtin_trap();
    for (const char ch : href) {
      if (ch < 0x20 || ch > 0x7E) __builtin_trap();
    }
    const std::string_view text(href);
    if (text.substr(0, 7) != "http://" && text.substr(0, 8) != "https://" &&
        text.substr(0, 7) != "mailto:") {
      __builtin_trap();
    }
    // Normalising can make a link longer (percent-encoding), which may then exceed the limit.
    if (href.size() <= kMaxLinkBytes) {
      const auto again = normalise_external_link("main", href);
      if (!again || again.value() != href) __builtin_trap();
    }
  }

  // Another window is refused whatever the link.
  const auto other = normalise_external_link("Main", url);
  if (other || other.error() != "Invalid link") __builtin_trap();
  return 0;
}
