// The command surface: every command name the pages may call, with its body.
#include "commands/dispatcher.hpp"
#include "commands/settings.hpp"
#include "state/app_settings.hpp"

namespace kv::commands {
namespace {

CommandRow task_row(std::string name, TaskBody body) { return CommandRow{std::move(name), std::move(body), {}}; }

rt::Task<Answer> save_settings(shell::App& app, const nlohmann::json& args) {
  auto arg = required_arg(args, "cmd_save_settings", "settings");
  if (!arg) co_return fail(arg.error());
  auto settings = settings_from_json(**arg);
  if (!settings) co_return invalid_arg("cmd_save_settings", "settings", settings.error().chain());
  co_return co_await cmd_save_settings(app, std::move(*settings));
}

rt::Task<Answer> set_ui_locale(shell::App& app, const nlohmann::json& args) {
  auto locale = text_arg(args, "cmd_set_ui_locale", "locale");
  if (!locale) co_return fail(locale.error());
  co_return co_await cmd_set_ui_locale(app, std::move(*locale));
}

std::vector<CommandRow> build_table() {
  std::vector<CommandRow> rows;
  rows.push_back(task_row("cmd_get_settings", [](shell::App& app, const nlohmann::json&) { return cmd_get_settings(app); }));
  rows.push_back(task_row("cmd_save_settings", save_settings));
  rows.push_back(task_row("cmd_set_ui_locale", set_ui_locale));
  return rows;
}
}  // namespace

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> rows = build_table();
  return rows;
}

}  // namespace kv::commands
