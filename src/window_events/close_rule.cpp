#include "window_events/close_rule.hpp"

#include "shell/tray.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"
#include "window_events/main_window.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib";
}  // namespace

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  // The settings' lock is only ever held to copy or replace them, so this wait is short.
  auto state = app.state<AppState>();
  bool to_tray = state ? state->read_settings().minimize_to_tray : AppSettings{}.minimize_to_tray;
  if (!to_tray) return;  // the close goes ahead
  event.prevent_close();
  // With no tray icon to be seen, a hidden main window would have no way back but a second
  // launch: it stays in the dock, Alt+Tab and the taskbar, minimised. A desktop without a
  // minimised state (sway) would leave it where it was: it goes off the screen as to the tray.
  auto tray = app.state<shell::TrayPresence>();
  if (window.label() == kMainWindowLabel && !(tray && tray->shown)) {
    if (window.can_minimize()) {
      log::debug(kTarget, "no tray icon is seen: window main minimised instead of hidden");
      return window.minimize();
    }
    log::debug(kTarget, "no tray icon is seen and the desktop cannot minimise: window main hidden");
  }
  window.hide();
}

}  // namespace kv
