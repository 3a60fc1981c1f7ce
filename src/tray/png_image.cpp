/*
 * Decodes an in-memory PNG to 8-bit RGBA with libpng's simplified API, then reorders those pixels
 * into the ARGB byte order a StatusNotifierItem pixmap carries.
 */
#include "tray/png_image.hpp"

#include <png.h>

#include <cstring>

namespace kv::tray {

Result<shell::TrayImage> decode_png(std::span<const uint8_t> png) {
  png_image image;
  // The simplified API needs a zeroed struct with only the version set before the header is read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return fail(std::string("not a PNG: ") + image.message);
  // Set after the header is read, so any PNG is converted to four bytes per pixel; a 32 x 32 icon
  // needs 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  shell::TrayImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return fail("cannot decode the PNG: " + why);
  }
  return out;
}

std::vector<uint8_t> to_argb32_network_order(const shell::TrayImage& image) {
  std::vector<uint8_t> out(image.rgba.size());
  // Bytes R,G,B,A become A,R,G,B; the i + 3 bound leaves a trailing partial pixel zeroed.
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

}  // namespace kv::tray
