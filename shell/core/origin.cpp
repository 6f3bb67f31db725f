#include "core/origin.hpp"

#include "core/host_names.hpp"
#include "core/url.hpp"

namespace qola::core {

std::optional<SchemeAndHost> scheme_and_host(std::string_view address) {
  auto url = url::parse(address);
  if (!url) return std::nullopt;
  return SchemeAndHost{std::move(url->scheme), std::move(url->host)};
}

bool is_asset_origin(std::string_view address) {
  const auto parts = scheme_and_host(address);
  return parts && parts->scheme == kAssetScheme && parts->host && *parts->host == kAssetHost;
}

}  // namespace qola::core
