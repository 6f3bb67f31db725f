// The generated blobs, typed for their users: the icon images, of which the host picks the one
// nearest to the size it needs, and the host's page-side API script.
#include <core/embedded_assets.hpp>

#include <vector>

namespace qola::generated {

std::span<const qola::core::IconImage> icon_images() {
  // Built on first use; the blobs it points into are static.
  static const std::vector<qola::core::IconImage> images =
      qola::core::icon_images_from_blobs(embedded_assets().blobs);
  return images;
}

std::string_view page_api_script() {
  const auto bytes = qola::core::find_blob(embedded_assets(), "page-api.js");
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace qola::generated
