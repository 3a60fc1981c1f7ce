#include "shell/gtk/session_end.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>

#include "shell/gtk/gtk_app.hpp"
#include "support/log.hpp"

// Last: Xlib defines macros (Status, Bool...) that our own headers use as names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell";

struct QuitSignal {
  int number;
  const char* name;
};
constexpr QuitSignal kQuitSignals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

GtkApp* g_app = nullptr;  // the one application of the process, for the X error handler

gboolean on_quit_signal(gpointer data) {
  const auto* signal = static_cast<const QuitSignal*>(data);
  if (g_app->exiting()) return G_SOURCE_CONTINUE;  // the quit path is already running
  log::info(kTarget, "Received {}; quitting", signal->name);
  g_app->exit(0);
  return G_SOURCE_CONTINUE;
}

// Xlib calls this when the display has gone away (the session ended under us) and ends the
// process when it returns; GTK's own handler would end it with 1 and no clean-up. The windows
// cannot be closed any more: only the pre-exit hooks run.
int on_display_lost(Display*) {
  log::warn(kTarget, "Lost the connection to the display; quitting");
  g_app->exit_without_windows(0);
}
}  // namespace

void install_session_end_handlers(GtkApp& app) {
  g_app = &app;
  for (const auto& s : kQuitSignals) g_unix_signal_add(s.number, on_quit_signal, const_cast<QuitSignal*>(&s));
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
}

}  // namespace kv::shell::gtk
