#pragma once
// Routes the records of GLib, GTK and WebKit (g_log and structured logging) into our log filter
// and output, with the record's domain as the target.
namespace kv::shell::gtk {
// Installs the writer once per process; later calls do nothing.
void install_glib_log_bridge();
}  // namespace kv::shell::gtk
