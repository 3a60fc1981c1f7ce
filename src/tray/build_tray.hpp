#pragma once
// The tray of the program: icon `main`, tooltip "Kerbvane Desktop", the items "Abrir Kerbvane
// Desktop", "Forcar Sincronizacao", a separator and "Sair", and their handlers.
#include <functional>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace kv::tray {

// The body of the force-sync command, run by the sync item; its answer is not used.
using ForceSyncBody = std::function<rt::Task<void>(shell::App&)>;

// The ids of the three items, as the menu gave them out.
struct TrayMenuIds {
  std::string open, sync, quit;
};

// The tray as registered with the application; it stays until the process ends.
struct TrayRegistration {
  std::unique_ptr<shell::TrayIcon> icon;
};

// Setup's tray step; main thread. Logs "System tray initialized".
Status build_tray(shell::App& app, ForceSyncBody force_sync);

// The handlers; main thread.
void handle_tray_menu_event(shell::App& app, const TrayMenuIds& ids, const ForceSyncBody& force_sync,
                            const std::string& item_id);
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

}  // namespace kv::tray
