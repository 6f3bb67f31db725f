// Fuzzes the mapping from a request URL to asset keys and the content-type choice: no crash, and
// the invariants every answer must keep.
#include <core/asset_request.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const auto keys = qola::core::candidate_asset_keys(url);
  // Always ends in the document, so every request yields an asset.
  if (keys.empty() || keys.back() != "/index.html") std::abort();
  for (const std::string& key : keys) {
    if (key.empty() || key.front() != '/') std::abort();
  }
  const auto name = qola::core::requested_asset_name(url);
  if (name) {
    if (name->empty()) std::abort();
    if (keys.size() != 4 || keys.front() != "/" + *name) std::abort();
  } else if (keys.size() != 1) {
    std::abort();
  }
  // Query and fragment never reach the name.
  const std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos &&
      qola::core::requested_asset_name(url.substr(0, cut)) != name) {
    std::abort();
  }
  const std::string_view type = qola::core::content_type_for(name ? *name : "", url);
  if (type.empty()) std::abort();
  return 0;
}
