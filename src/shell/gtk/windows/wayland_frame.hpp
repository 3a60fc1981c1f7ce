#pragma once
// Undecorated windows on Wayland desktops that draw frames of their own (KWin, sway): the page's
// title bar stays the only one.
#include <gtk/gtk.h>

namespace kv::shell::gtk {
// Tells the compositor that the window draws its own frame (KDE's server-decoration protocol,
// which KWin and sway read); GTK asks them for theirs otherwise. Once realized, and again for
// each later map (a hidden window's surface goes with its frame mode); no-op on X11.
void announce_own_frame(GtkWindow* window);

// sway: a tiling desktop whose windows have neither a minimised nor a maximised state (it sets
// SWAYSOCK for the programs it starts; a request to minimise or maximise does nothing there).
bool tiling_desktop();

// sway draws its title bar over every tiled window whatever the window asks, and tiles resizable
// ones; a window whose state has a fixed size when it maps floats, and a floating window that
// draws its own frame gets none. Under sway on Wayland, gives a window that fixed size (width x
// height) until its geometry hints are next set, and answers true; elsewhere does nothing and
// answers false.
bool float_where_tiled(GtkWindow* window, int width, int height);
}  // namespace kv::shell::gtk
