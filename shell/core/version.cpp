/*
 * Reads strict "MAJOR.MINOR.PATCH" text into three unsigned numbers, failing on anything else.
 */
#include "core/version.hpp"

#include <charconv>

namespace qola::core {

std::optional<VersionNumbers> parse_semantic_version(std::string_view text) {
  unsigned parts[3] = {0, 0, 0};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int index = 0; index < 3; ++index) {
    if (index > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    if (at == end || *at < '0' || *at > '9') return std::nullopt;
    // "01" is rejected but "0" is accepted.
    if (*at == '0' && at + 1 != end && at[1] >= '0' && at[1] <= '9') return std::nullopt;
    // A value too large for unsigned sets an error and fails.
    const auto [next, error] = std::from_chars(at, end, parts[index]);
    if (error != std::errc()) return std::nullopt;
    at = next;
  }
  // Trailing text such as "1.2.3-rc" fails.
  if (at != end) return std::nullopt;
  return VersionNumbers{parts[0], parts[1], parts[2]};
}

}  // namespace qola::core
