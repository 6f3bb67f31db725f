#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "host/context.hpp"

namespace qola::host {

// Decodes a PNG image to RGBA; an image without an alpha channel becomes opaque. Nothing on
// failure.
std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// Makes `image` the icon of every window that sets none of its own. Main thread, after GTK is up.
void set_default_window_icon(const RgbaImage& image);

}  // namespace qola::host
