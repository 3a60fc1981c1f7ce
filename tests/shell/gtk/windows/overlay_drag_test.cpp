// The overlay's own drag where it is an X11 window (a real GTK window on a display of its own):
// the window follows the pointer from the press, also when the page asks to drag only after a
// quick drag's release, and a plain click moves nothing.
#include "shell/gtk/windows/overlay_drag.hpp"

#include <gtest/gtest.h>

namespace {

struct Step {
  const char* name;
  bool ask_before_release;  // the page's ask reaches the shell while the button is down
  int to_x, to_y;           // where the pointer is released (pressed at 100,100)
  int want_x, want_y;       // the window's place afterwards (from 10,10)
};

class OverlayDragCase : public testing::TestWithParam<Step> {};

TEST_P(OverlayDragCase, TheWindowEndsWhereThePointerTookIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const Step& c = GetParam();
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_move(window, 10, 10);
  kv::shell::gtk::OverlayDrag drag(window);
  drag.press(100, 100);
  if (c.ask_before_release) drag.start();
  drag.motion((100 + c.to_x) / 2, (100 + c.to_y) / 2);
  drag.motion(c.to_x, c.to_y);
  drag.release();
  if (!c.ask_before_release) drag.start();
  drag.motion(400, 400);  // the button is up: nothing follows any more
  drag.start();           // nor does a second ask
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  EXPECT_EQ(x, c.want_x);
  EXPECT_EQ(y, c.want_y);
  gtk_widget_destroy(GTK_WIDGET(window));
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayDragCase,
                         testing::Values(Step{"asked_while_pressed", true, 300, 250, 210, 160},
                                         Step{"asked_after_a_quick_drag", false, 300, 250, 210, 160},
                                         Step{"asked_after_a_click", false, 100, 100, 10, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
