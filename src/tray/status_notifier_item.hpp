#pragma once
// Our StatusNotifierItem: the icon, tooltip and Activate on the session bus, the menu through
// dbusmenu. It lives on a GLib thread of its own and registers with the StatusNotifierWatcher
// whenever one appears (at the start, later, after a restart), so a host that starts later still
// shows it. `on_shown` of its setup hears whether a host shows it.
#include <functional>
#include <memory>

#include "shell/glib_thread.hpp"
#include "shell/tray.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace kv::tray {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

class StatusNotifierItem final : public shell::TrayIcon {
 public:
  // Called on the item's thread when a watcher has taken the item (true) or has gone (false).
  using OnWatcher = std::function<void(bool registered)>;
  // Exports the item on `bus` (taken over: unreferenced when the item ends).
  static Result<std::unique_ptr<StatusNotifierItem>> create(GDBusConnection* bus, shell::TrayIconSetup setup,
                                                            OnWatcher on_watcher = {});
  ~StatusNotifierItem() override;

  struct Exported;  // the D-Bus side, owned by the GLib thread

 private:
  StatusNotifierItem() : thread_("kv-tray") {}
  shell::GlibThread thread_;
  Exported* exported_ = nullptr;
};

}  // namespace kv::tray
