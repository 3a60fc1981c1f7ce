#pragma once
// The close rule: with `minimize_to_tray` on, a close request of any window hides it instead;
// window `main` is minimised instead while no tray icon is known to be seen, where the desktop
// can minimise it.
#include "shell/app.hpp"
#include "shell/hooks.hpp"

namespace kv {

// The shell's window-event hook; main thread. Only close requests are handled.
void handle_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace kv
