#include "shell/gtk/windows/wayland_frame.hpp"

#include <gdk/gdkwayland.h>

namespace kv::shell::gtk {

void announce_own_frame(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_WAYLAND_WINDOW(gdk)) gdk_wayland_window_announce_csd(gdk);
}

void float_where_tiled(GtkWindow* window, int width, int height) {
  // sway sets SWAYSOCK for the programs it starts; an X11 window under it is XWayland's, not sway's.
  if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))) || !g_getenv("SWAYSOCK")) return;
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace kv::shell::gtk
