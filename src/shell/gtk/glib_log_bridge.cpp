/*
 * Replaces GLib's structured log writer with one that takes the domain and message fields from
 * each record, maps GLib's level flags to our levels, and writes through our log filter.
 */
#include "shell/gtk/glib_log_bridge.hpp"

#include <glib.h>

#include <atomic>
#include <string>

#include "support/log.hpp"

namespace kv::shell::gtk {
namespace {

log::Level level_of(GLogLevelFlags flags) {
  // Checks run from most to least severe, so flags naming several levels take the highest; DEBUG
  // and anything else fall to Debug.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  std::string domain = "glib";
  std::string message;
  for (gsize i = 0; i < n; ++i) {
    std::string_view key = fields[i].key;
    if (!fields[i].value) continue;
    // A negative length marks a NUL-terminated string in GLogField; otherwise exactly length bytes
    // are taken.
    std::string value = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                             : std::string(static_cast<const char*>(fields[i].value), fields[i].length);
    if (key == "GLIB_DOMAIN") domain = value;
    else if (key == "MESSAGE") message = value;
  }
  log::Level level = level_of(flags);
  if (log::enabled(level, domain)) log::write(level, domain, message);
  // A fatal record still ends the process, as GLib would; ours is written first.
  if (flags & G_LOG_FLAG_FATAL) log::flush();
  // Reporting the record as handled keeps GLib from writing it itself.
  return G_LOG_WRITER_HANDLED;
}
}  // namespace

void install_glib_log_bridge() {
  static std::atomic<bool> installed{false};
  // exchange lets only the first caller install, even when several threads race; the others
  // return.
  if (installed.exchange(true)) return;
  g_log_set_writer_func(write_record, nullptr, nullptr);
}

}  // namespace kv::shell::gtk
