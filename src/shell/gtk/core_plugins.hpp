#pragma once
// The shell's core modules that pages call: window and event.
#include "shell/hooks.hpp"

namespace kv::shell::gtk {
Plugin window_module();
Plugin event_module();
}  // namespace kv::shell::gtk
