#include "app/window_policy.hpp"

#include "core/facts.hpp"
#include "core/origin.hpp"

namespace qola::app {

bool is_app_url(const ParsedAddress& address) {
  if (address.scheme == core::kAssetScheme)
    return core::is_asset_host(address.scheme, address.host);
  // The own origin in its http and https forms; the host shows what they name on its own scheme.
  if (address.scheme == "http" || address.scheme == "https") {
    return address.host && *address.host == core::kLocalAssetHost;
  }
  return false;
}

bool is_app_url(std::string_view address) {
  const auto parts = core::scheme_and_host(address);
  if (!parts) return false;
  ParsedAddress parsed{parts->scheme, std::nullopt};
  if (parts->host) parsed.host = *parts->host;
  return is_app_url(parsed);
}

host::NewWindowAnswer deny_new_window(std::string_view) {
  return host::NewWindowAnswer::Deny;
}

}  // namespace qola::app
