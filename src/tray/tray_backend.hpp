#pragma once
// Picks how the tray icon is shown: as a StatusNotifierItem whenever a session bus runs (it
// registers with every StatusNotifierWatcher that appears, at the start or later), and through the
// backend's fallback (XEmbed) while no watcher has taken it. The program runs on in every case;
// `on_shown` of the setup hears whether either form is seen.
#include <functional>

#include "shell/tray.hpp"

namespace kv::tray {

// Runs work on the main thread, fire-and-forget (the fallback lives there).
using PostToMain = std::function<void(std::function<void()>)>;

// Main thread.
Result<std::unique_ptr<shell::TrayIcon>> show_tray_icon(shell::TrayIconSetup setup, const shell::TrayBackend* backend,
                                                        PostToMain post_to_main);

}  // namespace kv::tray
