#pragma once
// The overlay window "live-overlay": a small frameless, transparent, always-on-top window showing
// the overlay page. Built on the main thread, hidden, the first time the coach starts or has a
// message; stopping the coach only hides it. Every window call is posted to the main thread, in
// order, and never waited for.
#include <string_view>

#include "shell/window.hpp"
#include "support/result.hpp"

namespace kv::shell {
class App;
}

namespace kv::live {

inline constexpr std::string_view kOverlayLabel = "live-overlay";

// The options the window is built from.
shell::WindowOptions overlay_window_options();

// Main thread: builds the window hidden when it does not exist, else sets it on top again.
Status build_overlay_window(shell::App& app);
// Main thread: build_overlay_window, logging a failure.
void open_overlay_on_main(shell::App& app);

// From any thread: make sure the window exists (posted to the main thread).
void open_overlay(shell::App& app);
// From any thread: hide the window when it exists.
void close_overlay(shell::App& app);
// From any thread: make sure the window exists, let the pointer reach it, put it on top and
// show it. Posted before the hint it shows, so the two arrive in that order.
void reveal_overlay(shell::App& app);

}  // namespace kv::live
