#pragma once
// The setup hook: registers the shared state, restores the settings and the session, opens the
// upload queue, builds the tray and starts the launch-time tasks.
#include <chrono>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace kv {

inline constexpr std::chrono::seconds SESSION_VALIDATION_INTERVAL{600};

struct SetupOptions {
  bool build_tray = true;  // tests without a session bus may leave the tray out
  std::chrono::milliseconds session_validation_interval = SESSION_VALIDATION_INTERVAL;
};

// The options of the program's own start: the defaults. Test builds (KV_TEST_HOOKS) take the
// session check's period, in milliseconds, from KV_TEST_SESSION_CHECK_MS when it holds a positive
// number, so a run sees several checks.
inline constexpr const char* kSessionCheckPeriodVariable = "KV_TEST_SESSION_CHECK_MS";
SetupOptions program_setup_options();

Status setup_app(shell::App& app, SetupOptions options = {});
rt::Task<void> session_validation_loop(shell::App& app, std::chrono::milliseconds period);
rt::Task<void> autostart_live_coach(shell::App& app);

}  // namespace kv
