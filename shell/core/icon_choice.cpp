/*
 * Selects the embedded icon images: icon_images_from_blobs takes the blobs keyed by pixel size,
 * and nearest_icon picks from them the size closest to a request.
 */
#include "core/icon_choice.hpp"

#include <cstdlib>

namespace qola::core {

const IconImage* nearest_icon(std::span<const IconImage> icons, int wanted) {
  if (wanted <= 0) wanted = kDefaultIconSize;
  const IconImage* best = nullptr;
  // Only read once best is set, since the first icon is taken unconditionally.
  long best_distance = 0;
  for (const IconImage& icon : icons) {
    // Example: wanted 40 against sizes 32 and 48 gives distance 8 for both, and the tie goes to
    // 48.
    const long distance = std::labs(static_cast<long>(icon.size) - wanted);
    if (best == nullptr || distance < best_distance ||
        (distance == best_distance && icon.size > best->size)) {
      best = &icon;
      best_distance = distance;
    }
  }
  return best;
}

std::vector<IconImage> icon_images_from_blobs(std::span<const EmbeddedBlob> blobs) {
  constexpr std::string_view kPrefix = "icon-";
  constexpr std::string_view kSuffix = ".png";
  std::vector<IconImage> icons;
  for (const EmbeddedBlob& blob : blobs) {
    std::string_view key = blob.key;
    if (key.size() <= kPrefix.size() + kSuffix.size() || key.substr(0, kPrefix.size()) != kPrefix ||
        key.substr(key.size() - kSuffix.size()) != kSuffix) {
      continue;
    }
    key = key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size());
    // The length check above leaves at least one character; a leading zero is refused, which also
    // rules out size 0.
    if (key.size() > 4 || key.front() == '0') continue;
    int size = 0;
    bool digits = true;
    for (char c : key) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      size = size * 10 + (c - '0');
    }
    // Four digits reach at most 9999, so `size` cannot overflow an int.
    if (!digits || size > 4096) continue;
    icons.push_back(IconImage{size, blob.bytes});
  }
  return icons;
}

}  // namespace qola::core
