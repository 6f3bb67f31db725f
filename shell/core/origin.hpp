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

// Whether a parsed scheme and host name the host that serves the embedded assets: the asset
// scheme with host "localhost", byte for byte.
bool is_asset_host(std::string_view scheme, const std::optional<std::string_view>& host);

// Whether `address` is a page of the application's own origin, the one origin whose pages may call
// the shell's commands: the asset host with no port and no user information. A port (or user
// information) makes another web origin, with storage of its own, even on the asset host.
bool is_app_origin(std::string_view address);

// For an address of the application's own origin in its http or https form (the local asset host,
// any port or user information): the same path, query and fragment on the own origin, where this
// host serves them. No value for any other address.
std::optional<std::string> asset_address_for(std::string_view address);

}  // namespace qola::core
