#pragma once
// The tray menu shown on request of a tray host that draws no menu of its own (ContextMenu).
#include <functional>
#include <string>

#include "shell/tray.hpp"

namespace kv::shell::gtk {

// Main thread. On X11 a popup menu at (x, y); on Wayland with the layer shell (sway, KWin) a
// surface without a frame at (x, y), kept on the screen, closed also by a click elsewhere; on
// Wayland without it, where a client may neither place a window nor open a popup without an input
// event of its own, a small window holding the items, closed when it loses the focus. Shows one
// menu at a time (a new request replaces the open one); a choice or Escape closes it.
void popup_tray_menu(const TrayMenu& menu, int x, int y, std::function<void(const std::string&)> on_choice);

}  // namespace kv::shell::gtk
