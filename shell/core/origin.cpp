/*
 * Reads addresses with url::parse and compares their scheme and host against the asset constants,
 * and maps the local http or https asset host onto the application's own origin.
 */
#include "core/origin.hpp"

#include "core/facts.hpp"
#include "core/url.hpp"

namespace qola::core {

std::optional<SchemeAndHost> scheme_and_host(std::string_view address) {
  auto url = url::parse(address);
  if (!url) return std::nullopt;
  return SchemeAndHost{std::move(url->scheme), std::move(url->host)};
}

bool is_asset_host(std::string_view scheme, const std::optional<std::string_view>& host) {
  return scheme == kAssetScheme && host && *host == kAssetHost;
}

bool is_app_origin(std::string_view address) {
  const auto url = url::parse(address);
  if (!url || url->port || !url->username.empty() || !url->password.empty()) return false;
  // The parsed host is an owned optional string, so it is converted by hand to the optional view
  // is_asset_host takes.
  return url->host ? is_asset_host(url->scheme, std::string_view(*url->host))
                   : is_asset_host(url->scheme, std::nullopt);
}

std::optional<std::string> asset_address_for(std::string_view address) {
  const auto url = url::parse(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host != kLocalAssetHost) {
    return std::nullopt;
  }
  std::string own(kAppOrigin);
  // Example: path segments a and b with query x give kAppOrigin + "/a/b?x"; an empty path still
  // gets "/".
  for (const std::string& segment : url->path) own += "/" + segment;
  if (url->path.empty()) own += "/";
  if (url->query) own += "?" + *url->query;
  if (url->fragment) own += "#" + *url->fragment;
  return own;
}

}  // namespace qola::core
