#pragma once
// The overlay as a layer surface, where the compositor offers the layer shell (sway, KDE Plasma):
// on the overlay layer, drawn above fullscreen windows, anchored top-left at its margins, never
// taking the keyboard, in no window list. The compositor ignores a move of such a surface, so a
// drag moves its margins.
#include <gtk/gtk.h>

namespace kv::shell::gtk {

class LayerOverlay {
 public:
  // Whether `window`'s display offers the layer shell; the window must not be realized yet.
  static bool supported(GtkWindow* window);
  // Makes `window`, not yet realized, a layer surface with its top-left corner at x, y; `content`
  // is given the window's size (a web view asks for none, and a surface without a size is never
  // drawn).
  LayerOverlay(GtkWindow* window, GtkWidget* content, int x, int y, int width, int height);
  ~LayerOverlay();
  LayerOverlay(const LayerOverlay&) = delete;
  LayerOverlay& operator=(const LayerOverlay&) = delete;

  void set_size(int width, int height);
  // Pointer input on the content, in the window's own coordinates.
  void press(double x, double y);
  void motion(double x, double y);
  void release();
  // Moves the surface with the pointer from the last press until its release; nothing once the
  // button is up again.
  void start_drag();
  void end_drag();

 private:
  static void on_after_paint(GdkFrameClock*, gpointer self);
  static void on_unmap(GtkWidget*, gpointer self);
  void follow(double x, double y);

  GtkWindow* window_;
  GtkWidget* content_;
  bool pressed_ = false, dragging_ = false;
  double press_x_ = 0, press_y_ = 0, last_x_ = 0, last_y_ = 0;
  // Where the pointer's coordinates in a drag count from: the margins of the last paint, which
  // committed them (KWin), or, where the compositor keeps counting from where the surface was at
  // the press (sway), the margins of the press.
  bool from_press_ = false;
  int committed_left_ = 0, committed_top_ = 0;
  GdkFrameClock* clock_ = nullptr;
  gulong after_paint_ = 0;
};

}  // namespace kv::shell::gtk
