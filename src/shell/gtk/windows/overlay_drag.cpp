#include "shell/gtk/windows/overlay_drag.hpp"

#include <cmath>

namespace kv::shell::gtk {

void OverlayDrag::press(double x_root, double y_root) {
  pressed_ = true;
  dragging_ = released_ = false;
  press_x_ = last_x_ = x_root, press_y_ = last_y_ = y_root;
}

void OverlayDrag::motion(double x_root, double y_root) {
  last_x_ = x_root, last_y_ = y_root;
  if (dragging_) follow();
}

void OverlayDrag::release() {
  released_ = pressed_ && !dragging_;  // a press the page has not asked to drag yet
  pressed_ = dragging_ = false;
}

void OverlayDrag::start() {
  // The page asks once the press has reached it, which may be after the release.
  if (dragging_ || (!pressed_ && !released_)) return;
  gtk_window_get_position(window_, &start_x_, &start_y_);
  follow();  // motion that came before the page's ask
  dragging_ = pressed_;
  released_ = false;
}

void OverlayDrag::follow() {
  gtk_window_move(window_, start_x_ + int(std::lround(last_x_ - press_x_)),
                  start_y_ + int(std::lround(last_y_ - press_y_)));
}

}  // namespace kv::shell::gtk
