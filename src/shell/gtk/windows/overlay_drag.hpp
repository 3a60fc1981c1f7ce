#pragma once
// The overlay's drag where it is an X11 window (on GNOME, XWayland's): the window follows the
// pointer itself, from the press the page answers to its release, all inside the press's implicit
// grab, so the release reaches the overlay. A window manager's move takes the release for itself,
// and XWayland then hands the window below (the game) a release with no press once the overlay
// hides.
#include <gtk/gtk.h>

namespace kv::shell::gtk {

class OverlayDrag {
 public:
  explicit OverlayDrag(GtkWindow* window) : window_(window) {}

  // Pointer input on the overlay's content, in root coordinates.
  void press(double x_root, double y_root);
  void motion(double x_root, double y_root);
  void release();
  // The page's ask to drag: the window follows the pointer from the last press until its
  // release. An ask that comes after a quick drag's release (the page answers the press late)
  // moves the window by what the pointer moved, once; after a plain click, nothing moves.
  void start();

 private:
  void follow();

  GtkWindow* window_;
  bool pressed_ = false, dragging_ = false, released_ = false;
  double press_x_ = 0, press_y_ = 0, last_x_ = 0, last_y_ = 0;
  int start_x_ = 0, start_y_ = 0;
};

}  // namespace kv::shell::gtk
