#pragma once
// Picks how the tray icon is shown: as a StatusNotifierItem when a StatusNotifierWatcher runs,
// else through the backend's fallback (XEmbed), else as an item no host shows yet (it appears
// if a watcher starts later; with no session bus at all nothing is shown). The program runs on
// in every case.
#include "shell/tray.hpp"

namespace kv::tray {

// Main thread (the fallback is created there).
Result<std::unique_ptr<shell::TrayIcon>> show_tray_icon(shell::TrayIconSetup setup,
                                                        const shell::TrayFallback* fallback);

}  // namespace kv::tray
