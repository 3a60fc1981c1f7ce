#include "screen_image.hpp"

#include <png.h>

#include <cstdlib>
#include <stdexcept>

namespace kv::test {
namespace {
// The box's fill, #0a0e1a at alpha 0xeb: what it shows over a red game or a dark desktop.
constexpr Rgb kFill{10, 14, 26};
constexpr int kFillTolerance = 18;
// A row (column) of the box holds the fill over most of the box's width (height); the text
// inside and the rounded corners hold the rest.
constexpr int kMinRowFill = 300, kMinColumnFill = 60;
}  // namespace

Rgb ScreenImage::at(int x, int y) const {
  size_t o = (size_t(y) * size_t(width) + size_t(x)) * 3;
  return {rgb[o], rgb[o + 1], rgb[o + 2]};
}

ScreenImage read_png(const std::filesystem::path& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, png.c_str())) throw std::runtime_error("not a PNG: " + png.string());
  image.format = PNG_FORMAT_RGB;
  ScreenImage out;
  out.width = int(image.width), out.height = int(image.height);
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    throw std::runtime_error("unreadable PNG: " + png.string());
  }
  return out;
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

std::optional<Rect> find_overlay(const ScreenImage& screen, Rect area) {
  const int x_end = std::min(area.x + area.width, screen.width), y_end = std::min(area.y + area.height, screen.height);
  auto fill = [&](int x, int y) { return near(screen.at(x, y), kFill, kFillTolerance); };
  int top = -1, bottom = -1;
  for (int y = area.y; y < y_end; ++y) {
    int n = 0;
    for (int x = area.x; x < x_end; ++x) n += fill(x, y);
    if (n < kMinRowFill) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  if (top < 0) return std::nullopt;
  int left = -1, right = -1;
  for (int x = area.x; x < x_end; ++x) {
    int n = 0;
    for (int y = top; y <= bottom; ++y) n += fill(x, y);
    if (n < kMinColumnFill) continue;
    if (left < 0) left = x;
    right = x;
  }
  if (left < 0) return std::nullopt;
  return Rect{left - 1, top - 1, right - left + 3, bottom - top + 3};
}

}  // namespace kv::test
