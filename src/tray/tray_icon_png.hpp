#pragma once
// TRAY_ICON_PNG: the tray's picture, a 32 x 32 RGBA PNG compiled into the program
// (generated at configure time from app/icons/32x32.png).
#include <cstdint>
#include <span>

namespace kv::tray {
std::span<const uint8_t> tray_icon_png();
}
