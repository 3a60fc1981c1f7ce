#pragma once
// The tray's GTK side: the XEmbed icon (GtkStatusIcon) for X11 desktops without a StatusNotifier
// watcher, and the tray menu shown where a host asks for it (ContextMenu).
#include "shell/tray.hpp"

namespace kv::shell::gtk {

// What the GTK backend registers (app.manage) before setup; main thread, after GTK is initialised.
// The XEmbed icon only on an X11 display: on Wayland it would show nowhere.
TrayBackend gtk_tray_backend();

}  // namespace kv::shell::gtk
