#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qola::core {

// Scheme and host of an address, as the URL parser normalises them (the one way the shell reads
// where an address points).
struct SchemeAndHost {
  std::string scheme;
  std::optional<std::string> host;
};
std::optional<SchemeAndHost> scheme_and_host(std::string_view address);

// Whether `address` is a page of the application's own origin: the asset scheme with host
// "localhost", byte for byte after parsing.
bool is_asset_origin(std::string_view address);

}  // namespace qola::core
