#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/asset_store.hpp"

namespace qola::core {

// One square PNG image of the application's icon carried inside the executable.
struct IconImage {
  int size = 0;  // width and height in pixels
  std::span<const unsigned char> png;
};

// The size taken when the system names no icon size (X11 defines none).
inline constexpr int kDefaultIconSize = 32;

// The image whose size is nearest to `wanted` (a tie goes to the larger, which scales down more
// cleanly); a wanted size of 0 or less counts as kDefaultIconSize. Null for an empty list.
const IconImage* nearest_icon(std::span<const IconImage> icons, int wanted);

// The icon images among the blobs, keyed "icon-<size>.png" (size in decimal, 1 to 4096), in the
// order of the blobs. Other blobs are ignored.
std::vector<IconImage> icon_images_from_blobs(std::span<const EmbeddedBlob> blobs);

}  // namespace qola::core
