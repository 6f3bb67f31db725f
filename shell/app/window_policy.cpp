#include "app/window_policy.hpp"

#include "core/host_names.hpp"
#include "core/origin.hpp"

namespace qola::app {

bool is_app_url(const ParsedAddress& address) {
  if (address.scheme == core::kAssetScheme) {
    return address.host && *address.host == core::kAssetHost;
  }
  // The http and https rows (scheme "http"/"https" with the local asset host) are deliberately
  // absent: nothing answers them on this platform.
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
