#pragma once

#include <optional>
#include <string_view>

namespace qola::core {

struct VersionNumbers {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

// "MAJOR.MINOR.PATCH" with decimal numbers without leading zeros; no pre-release or build parts.
std::optional<VersionNumbers> parse_semantic_version(std::string_view text);

}  // namespace qola::core
