// The icon images among the generated blobs, typed for the host: it picks the one nearest to the
// icon size it needs.
#include <core/embedded_assets.hpp>

#include <vector>

namespace qola::generated {

std::span<const qola::core::IconImage> icon_images() {
  // Built on first use; the blobs it points into are static.
  static const std::vector<qola::core::IconImage> images =
      qola::core::icon_images_from_blobs(embedded_assets().blobs);
  return images;
}

}  // namespace qola::generated
