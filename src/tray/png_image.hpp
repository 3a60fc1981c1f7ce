#pragma once
// PNG bytes to an 8-bit RGBA image (libpng).
#include <cstdint>
#include <span>

#include "shell/tray.hpp"

namespace kv::tray {

Result<shell::TrayImage> decode_png(std::span<const uint8_t> png);

// The image as StatusNotifierItem hosts read it: ARGB32 in network byte order.
std::vector<uint8_t> to_argb32_network_order(const shell::TrayImage& image);

}  // namespace kv::tray
