#pragma once
// A screenshot's pixels, read once, and where the live overlay's box is drawn in it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kv::test {

using Rgb = std::array<int, 3>;

struct ScreenImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
  Rgb at(int x, int y) const;
};

// Throws std::runtime_error when the file is no PNG.
ScreenImage read_png(const std::filesystem::path& png);

// Whether `a` is within `tolerance` of `b` in each channel.
bool near(const Rgb& a, const Rgb& b, int tolerance);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The overlay's window as the screenshot shows it: the rows and columns of its box's dark fill
// (over the game or a dark desktop), widened by the box's 1-pixel border; none where no box is
// drawn in the top-left `area`.
std::optional<Rect> find_overlay(const ScreenImage& screen, Rect area = {0, 0, 900, 560});

}  // namespace kv::test
