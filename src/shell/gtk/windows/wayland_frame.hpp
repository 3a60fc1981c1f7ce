#pragma once
// Undecorated windows on Wayland desktops that draw frames of their own (KWin, sway): the page's
// title bar stays the only one.
#include <gtk/gtk.h>

namespace kv::shell::gtk {
// Tells the compositor that the window draws its own frame (KDE's server-decoration protocol,
// which KWin and sway read); GTK asks them for theirs otherwise. Once realized; no-op on X11.
void announce_own_frame(GtkWindow* window);

// sway draws its title bar over every tiled window whatever the window asks, and tiles resizable
// ones; a window whose first state has a fixed size floats, and a floating window that draws its
// own frame gets none. Under sway, gives a resizable undecorated window that fixed first size
// (width x height) until its geometry hints are next set; elsewhere nothing.
void float_where_tiled(GtkWindow* window, int width, int height);
}  // namespace kv::shell::gtk
