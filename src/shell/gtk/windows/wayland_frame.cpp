#include "shell/gtk/windows/wayland_frame.hpp"

#include <gdk/gdkwayland.h>

namespace kv::shell::gtk {

void announce_own_frame(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_WAYLAND_WINDOW(gdk)) gdk_wayland_window_announce_csd(gdk);
}

bool tiling_desktop() {
  const char* sock = g_getenv("SWAYSOCK");
  return sock && *sock;
}

bool float_where_tiled(GtkWindow* window, int width, int height) {
  // An X11 window under sway is XWayland's, which sway floats by its own rules.
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))) || !tiling_desktop()) return false;
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  return true;
}

}  // namespace kv::shell::gtk
