#pragma once
// Bringing window `main` back: from the tray and when a second launch hands over.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace kv {

inline constexpr std::string_view kMainWindowLabel = "main";

// Shows, restores and focuses window `main` when it exists; main thread.
void show_main_window(shell::App& app);

// The single-instance callback; main thread. The launch's arguments and folder have no effect.
void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kv
