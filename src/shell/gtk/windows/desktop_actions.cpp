/*
 * Gives the desktop shell a way to quit the program. A "quit" action group is exported on the
 * session bus at an object path made from the application id. name_on then writes that id, the
 * connection's unique name and the path onto each X11 window, so the shell can find the action and
 * call it. export_on_session_bus is the only way to build one: it returns null on a non-X11
 * display, without a bus, or when the export fails. The object owns the bus reference and the
 * group until it is destroyed.
 */
#include "shell/gtk/windows/desktop_actions.hpp"

#include "support/log.hpp"

// Last: Xlib defines macros (Status, Bool...) that our own headers use as names.
#include <gdk/gdkx.h>

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell";

// GApplication's object path for an id: "/" and the id with its dots as slashes.
std::string object_path_for(const std::string& app_id) {
  // Dashes become underscores as well, so "a.b-c" gives "/a/b_c".
  std::string path = "/" + app_id;
  for (char& c : path)
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  return path;
}
}  // namespace

std::unique_ptr<DesktopActions> DesktopActions::export_on_session_bus(const std::string& app_id,
                                                                      std::function<void()> quit) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;  // only GNOME's XWayland windows ask
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::debug(kTarget, "no session bus for the application's actions: {}", error ? error->message : "");
    g_clear_error(&error);
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it; on a failed export the
  // destructor still releases the bus reference taken here.
  std::unique_ptr<DesktopActions> actions(new DesktopActions(bus, app_id, std::move(quit)));
  if (!actions->export_id_) return nullptr;
  return actions;
}

DesktopActions::DesktopActions(GDBusConnection* bus, std::string app_id, std::function<void()> quit)
    : bus_(bus), app_id_(std::move(app_id)), object_path_(object_path_for(app_id_)), quit_(std::move(quit)) {
  group_ = g_simple_action_group_new();
  GSimpleAction* action = g_simple_action_new("quit", nullptr);
  // The handler gets this object as its data; the destructor disconnects it by that data before
  // releasing the group.
  g_signal_connect(action, "activate", G_CALLBACK(on_quit), this);
  g_action_map_add_action(G_ACTION_MAP(group_), G_ACTION(action));
  // The group now holds the action, so this reference is not needed.
  g_object_unref(action);
  GError* error = nullptr;
  export_id_ = g_dbus_connection_export_action_group(bus_, object_path_.c_str(), G_ACTION_GROUP(group_), &error);
  if (!export_id_) {
    log::warn(kTarget, "cannot export the application's actions: {}", error ? error->message : "");
    g_clear_error(&error);
  }
}

DesktopActions::~DesktopActions() {
  // Unexported first, so the bus no longer offers a group that is about to be freed.
  if (export_id_) g_dbus_connection_unexport_action_group(bus_, export_id_);
  if (group_) {
    g_signal_handlers_disconnect_by_data(g_action_map_lookup_action(G_ACTION_MAP(group_), "quit"), this);
    g_object_unref(group_);
  }
  g_object_unref(bus_);
}

void DesktopActions::on_quit(GSimpleAction*, GVariant*, gpointer self) {
  log::info(kTarget, "User requested quit from the desktop");
  static_cast<DesktopActions*>(self)->quit_();
}

void DesktopActions::name_on(GtkWidget* window) const {
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Nothing happens before the window is realized or on a non-X11 window.
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  gdk_x11_window_set_utf8_property(gdk, "_GTK_APPLICATION_ID", app_id_.c_str());
  gdk_x11_window_set_utf8_property(gdk, "_GTK_UNIQUE_BUS_NAME", g_dbus_connection_get_unique_name(bus_));
  gdk_x11_window_set_utf8_property(gdk, "_GTK_APPLICATION_OBJECT_PATH", object_path_.c_str());
}

}  // namespace kv::shell::gtk
