#pragma once
// The tray icon where no StatusNotifier host runs: a GtkStatusIcon (XEmbed system tray).
#include "shell/tray.hpp"

namespace kv::shell::gtk {

// The fallback the GTK backend registers (app.manage) before setup; main thread.
TrayFallback xembed_tray_fallback();

}  // namespace kv::shell::gtk
