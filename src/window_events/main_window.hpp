#pragma once
// Bringing window `main` back: from the tray and when a second launch hands over.
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace kv {

inline constexpr std::string_view kMainWindowLabel = "main";
// The argument of a launch that asks the running instance to end (the desktop entry's Quit).
inline constexpr std::string_view kQuitArgument = "--quit";

bool is_quit_request(const std::vector<std::string>& args);

// Shows, restores and focuses window `main` when it exists; main thread.
void show_main_window(shell::App& app);

// The single-instance callback; main thread. A quit request ends the program (code 0); any other
// launch shows window `main`, its arguments and folder having no effect.
void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace kv
