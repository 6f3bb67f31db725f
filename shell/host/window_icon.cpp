/*
 * Decodes a PNG with a gdk-pixbuf loader into tightly packed 8-bit RGBA rows. It also turns such
 * an image back into a pixbuf that GTK uses as the default window icon.
 */
#include "host/window_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <cstring>

#include "host/owned.hpp"

namespace qola::host {

std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  auto loader = adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // Owned by the loader.
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // Only 8-bit RGB pixbufs are accepted, so every pixel is exactly four bytes once alpha is added.
  if (!decoded || gdk_pixbuf_get_bits_per_sample(decoded) != 8 ||
      gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB) {
    return std::nullopt;
  }
  // Without an alpha channel the image is opaque.
  auto rgba = adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!rgba) return std::nullopt;
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba.get());
  image.height = gdk_pixbuf_get_height(rgba.get());
  // Pixbuf rows may be padded beyond width times four bytes, so each row is copied on its own to
  // drop the padding. For example, width 3 copies 12 bytes per row, even when the stride is 16.
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba.get());
  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  image.pixels.resize(row_bytes * static_cast<std::size_t>(image.height));
  for (int row = 0; row < image.height; ++row) {
    std::memcpy(image.pixels.data() + row_bytes * static_cast<std::size_t>(row),
                pixels + static_cast<std::size_t>(stride) * static_cast<std::size_t>(row),
                row_bytes);
  }
  return image;
}

void set_default_window_icon(const RgbaImage& image) {
  // An empty image is skipped. The stride given is exactly width times four, matching the rows
  // packed by decode_png_rgba.
  if (image.width <= 0 || image.height <= 0) return;
  const BytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  const auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                      image.width, image.height, image.width * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace qola::host
