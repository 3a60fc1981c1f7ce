#pragma once
// Which of GTK's backends the program opens its windows with, chosen before GTK opens its display:
// the overlay must stay above a fullscreen game, and a Wayland toplevel cannot.

namespace kv::shell::gtk {

// On a Wayland session whose compositor offers no layer shell (GNOME) and that runs XWayland, GTK
// is held to X11, where a window can be kept above others and never take the focus. One process
// cannot mix the two: WebKit makes its cursors for the default display only. Nothing changes where
// GDK_BACKEND is set, where the compositor offers the layer shell, or without XWayland.
void choose_display_backend();

}  // namespace kv::shell::gtk
