#pragma once
// The ends of the desktop session that are not the tray's quit: SIGTERM, SIGINT and SIGHUP
// (a logout, a shutdown, `systemctl --user stop`, `kill`, a closed terminal) and the loss of the
// X display. Each runs the program's regular quit path, so recordings in progress are finished.
namespace kv::shell::gtk {

class GtkApp;

// Watches the three signals through the GLib main loop (never in a signal handler) and the X
// connection; call once, on the main thread, before the loop runs.
void install_session_end_handlers(GtkApp& app);

}  // namespace kv::shell::gtk
