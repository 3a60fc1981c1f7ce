#pragma once
// The entry of the core library: `run` installs the log output, wires the desktop shell (its
// plugins in a fixed order and the program's hooks), has the application configuration built
// and hands the main thread to the shell's event loop.
#include <optional>

#include "shell/hooks.hpp"
#include "shell/single_instance_plugin.hpp"

namespace kv {

// What the program plugs into the shell.
struct RunHooks {
  shell::Hooks hooks;  // setup, command dispatcher, window events
  // Settled before the display is opened; the running instance's plugin is registered first.
  std::optional<shell::SingleInstanceClaim> single_instance;
};

// The stack of the thread that builds the application configuration.
inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;

// Never returns; call once, on the process's main thread.
[[noreturn]] void run(RunHooks hooks);

}  // namespace kv
