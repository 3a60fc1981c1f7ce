#pragma once
// The application's actions where a desktop asks for them: GNOME Shell quits an application (the
// dash's and the top bar's "Quit") through its "quit" action, which it finds over the session bus
// from properties of the application's windows; without them it only closes every window, which
// the close rule keeps. The action group is exported on our own bus connection, as a
// GtkApplication does, with no bus name of ours: the single instance stays with our own lock.
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace kv::shell::gtk {

class DesktopActions {
 public:
  // None when there is no session bus (nothing asks for the actions then).
  static std::unique_ptr<DesktopActions> export_on_session_bus(const std::string& app_id, std::function<void()> quit);
  ~DesktopActions();
  DesktopActions(const DesktopActions&) = delete;
  DesktopActions& operator=(const DesktopActions&) = delete;

  // Names the application and its actions on a realized window, before it is mapped (the shell
  // reads them when it first sees the window). X11 windows only: on GNOME ours run on XWayland.
  void name_on(GtkWidget* window) const;

  const std::string& object_path() const { return object_path_; }

 private:
  DesktopActions(GDBusConnection* bus, std::string app_id, std::function<void()> quit);
  static void on_quit(GSimpleAction*, GVariant*, gpointer self);

  GDBusConnection* bus_;
  std::string app_id_, object_path_;
  std::function<void()> quit_;
  GSimpleActionGroup* group_ = nullptr;
  guint export_id_ = 0;
};

}  // namespace kv::shell::gtk
