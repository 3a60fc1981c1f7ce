#pragma once
// The settings commands: read, check-and-store, and the interface language.
#include "commands/dispatcher.hpp"
#include "state/app_settings.hpp"

namespace kv::commands {

rt::Task<Answer> cmd_get_settings(shell::App& app);
rt::Task<Answer> cmd_save_settings(shell::App& app, AppSettings settings);
rt::Task<Answer> cmd_set_ui_locale(shell::App& app, std::string locale);

// Checks and normalises a new API base URL; the error is the text shown to the user.
Result<std::string> checked_api_base_url(std::string_view typed);
// Fails for a folder text with ".." anywhere or a NUL character.
Status validate_watch_path(std::string_view folder);
// Folders compared component by component (absent equals only absent).
bool same_folder(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace kv::commands
