#include "window_events/close_rule.hpp"

#include "state/app_state.hpp"

namespace kv {

void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  // The settings' lock is only ever held to copy or replace them, so this wait is short.
  auto state = app.state<AppState>();
  bool to_tray = state ? state->read_settings().minimize_to_tray : AppSettings{}.minimize_to_tray;
  if (!to_tray) return;  // the close goes ahead
  window.hide();
  event.prevent_close();
}

}  // namespace kv
