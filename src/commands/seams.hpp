#pragma once
// Where the settings commands reach the simulator providers and the live coach. Setup fills
// these in with the real operations; a missing one is skipped.
#include <functional>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace kv::commands {

struct CommandSeams {
  // Restarts the providers from the settings; false when the sync engine has not started.
  std::function<rt::Task<bool>(shell::App&)> reload_providers;
  // After a save: stop the coach (`off`) or apply the settings to it; an error is only logged.
  std::function<rt::Task<Status>(shell::App&, bool off)> live_after_save;
  // Sets the coach's message language from a stored language code.
  std::function<void(shell::App&, const std::string& code)> live_language;
};

// The seams registered on the App (an empty set when none is).
inline const CommandSeams& command_seams(shell::App& app) {
  static const CommandSeams none;
  auto s = app.state<CommandSeams>();
  return s ? *s : none;
}

}  // namespace kv::commands
