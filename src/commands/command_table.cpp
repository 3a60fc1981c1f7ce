// The command surface: every command name the pages may call, with its body.
#include <fmt/format.h>

#include "commands/auth.hpp"
#include "commands/detect.hpp"
#include "commands/dispatcher.hpp"
#include "commands/live.hpp"
#include "commands/queue_commands.hpp"
#include "commands/sync_status.hpp"
#include "commands/settings.hpp"
#include "state/json_fields.hpp"
#include "state/app_settings.hpp"

namespace kv::commands {
namespace {

// Fills only the task body and leaves the main body empty; main_row does the reverse.
CommandRow task_row(std::string name, TaskBody body) { return CommandRow{std::move(name), std::move(body), {}}; }
CommandRow main_row(std::string name, MainBody body) { return CommandRow{std::move(name), {}, std::move(body)}; }

// The `payload` argument: an object of required texts.
Result<std::vector<std::string>> text_payload(const nlohmann::json& args, const std::string& command,
                                              std::initializer_list<const char*> keys) {
  // A missing payload keeps required_arg's own error.
  auto arg = required_arg(args, command, "payload");
  if (!arg) return fail(arg.error());
  const nlohmann::json& v = **arg;
  if (!v.is_object())
    return invalid_arg(command, "payload", fmt::format("invalid type: {}, expected a map", json_fields::type_name(v)));
  // The texts come out in the order of `keys`, which is how the callers index them. Keys not named
  // are ignored, and the first missing or non-text key ends the read with an error under
  // "payload", as in "missing field `email`".
  std::vector<std::string> out;
  for (const char* k : keys) {
    auto it = v.find(k);
    if (it == v.end()) return invalid_arg(command, "payload", fmt::format("missing field `{}`", k));
    auto t = json_fields::text(*it, k);
    if (!t) return invalid_arg(command, "payload", t.error().chain());
    out.push_back(*t);
  }
  return out;
}

rt::Task<Answer> login(shell::App& app, const nlohmann::json& args) {
  auto p = text_payload(args, "cmd_login", {"email", "password", "api_url"});
  // Only a malformed payload fails the command. A refused sign-in comes back from cmd_login as an
  // AuthResult with its error set and is written as a normal answer.
  if (!p) co_return fail(p.error());
  // A named value: GCC 12 mishandles braced temporaries passed to a coroutine.
  LoginPayload payload{(*p)[0], (*p)[1], (*p)[2]};
  AuthResult result = co_await cmd_login(app, std::move(payload));
  // The notice is read after the command has finished, so it belongs to the session held at answer
  // time.
  co_return write_auth_result(with_session_notice(app, std::move(result)));
}

rt::Task<Answer> mfa_send(shell::App& app, const nlohmann::json& args) {
  auto p = text_payload(args, "cmd_mfa_send", {"email", "password", "api_url"});
  if (!p) co_return fail(p.error());
  // A named value: GCC 12 mishandles braced temporaries passed to a coroutine.
  LoginPayload payload{(*p)[0], (*p)[1], (*p)[2]};
  AuthResult result = co_await cmd_mfa_send(app, std::move(payload));
  co_return write_auth_result(with_session_notice(app, std::move(result)));
}

rt::Task<Answer> mfa_verify(shell::App& app, const nlohmann::json& args) {
  auto p = text_payload(args, "cmd_mfa_verify", {"email", "code", "api_url"});
  if (!p) co_return fail(p.error());
  // A named value: GCC 12 mishandles braced temporaries passed to a coroutine.
  MfaVerifyPayload payload{(*p)[0], (*p)[1], (*p)[2]};
  AuthResult result = co_await cmd_mfa_verify(app, std::move(payload));
  co_return write_auth_result(with_session_notice(app, std::move(result)));
}

rt::Task<Answer> logout(shell::App& app, const nlohmann::json&) {
  co_await cmd_logout(app);
  // Logout answers null once the local sign-out is done; the remote logout runs on in the
  // background.
  co_return nlohmann::ordered_json(nullptr);
}

rt::Task<Answer> validate(shell::App& app, const nlohmann::json&) {
  AuthResult result = co_await validate_session(app);
  co_return write_auth_result(with_session_notice(app, std::move(result)));
}

rt::Task<Answer> current_user(shell::App& app, const nlohmann::json&) {
  auto u = cmd_get_current_user(app);
  // Null when no user is signed in.
  co_return u ? user_to_json(*u) : nlohmann::ordered_json(nullptr);
}

rt::Task<Answer> detect_paths(shell::App& app, const nlohmann::json& args) {
  auto arg = required_arg(args, "cmd_detect_sim_paths", "payload");
  if (!arg) co_return fail(arg.error());
  // The payload takes either an object or a four-element array; its reader's error chain is
  // reported under the argument name "payload".
  auto p = detect_payload_from_json(**arg);
  if (!p) co_return invalid_arg("cmd_detect_sim_paths", "payload", p.error().chain());
  co_return co_await cmd_detect_sim_paths(app, std::move(*p));
}

// The registered live-coach runtime, taken under the argument name `runtime`.
Result<live::LiveCoachRuntime*> runtime_state_arg(shell::App& app, const std::string& command) {
  auto runtime = app.state<live::LiveCoachRuntime>();
  // With no LiveCoachRuntime registered on the App, every live command fails here with
  // state_missing before doing anything.
  if (!runtime) return state_missing(command, "runtime");
  // Hands out the raw pointer of the registered state; the App's state holder keeps ownership.
  return runtime.get();
}

rt::Task<Answer> live_start(shell::App& app, const nlohmann::json&) {
  auto runtime = runtime_state_arg(app, "cmd_live_start");
  if (!runtime) co_return fail(runtime.error());
  co_return co_await cmd_live_start(app, **runtime);
}

rt::Task<Answer> live_apply_settings(shell::App& app, const nlohmann::json&) {
  auto runtime = runtime_state_arg(app, "cmd_live_apply_settings");
  if (!runtime) co_return fail(runtime.error());
  co_return co_await cmd_live_apply_settings(app, **runtime);
}

Answer live_stop(shell::App& app, const nlohmann::json&) {
  auto runtime = runtime_state_arg(app, "cmd_live_stop");
  if (!runtime) return fail(runtime.error());
  return cmd_live_stop(app, **runtime);
}

Answer live_status(shell::App& app, const nlohmann::json&) {
  auto runtime = runtime_state_arg(app, "cmd_live_status");
  if (!runtime) return fail(runtime.error());
  return cmd_live_status(**runtime);
}

Answer live_install_pack(shell::App&, const nlohmann::json& args) {
  // Both arguments are required texts, and the first one missing or malformed is the one reported.
  auto track_id = text_arg(args, "cmd_live_install_pack", "trackId");
  if (!track_id) return fail(track_id.error());
  auto pack = text_arg(args, "cmd_live_install_pack", "packJson");
  if (!pack) return fail(pack.error());
  return cmd_live_install_pack(*track_id, *pack);
}

rt::Task<Answer> save_settings(shell::App& app, const nlohmann::json& args) {
  auto arg = required_arg(args, "cmd_save_settings", "settings");
  if (!arg) co_return fail(arg.error());
  auto settings = settings_from_json(**arg);
  // Settings that do not read are reported under "settings" with the reader's error chain, and
  // nothing is saved.
  if (!settings) co_return invalid_arg("cmd_save_settings", "settings", settings.error().chain());
  co_return co_await cmd_save_settings(app, std::move(*settings));
}

rt::Task<Answer> set_ui_locale(shell::App& app, const nlohmann::json& args) {
  auto locale = text_arg(args, "cmd_set_ui_locale", "locale");
  if (!locale) co_return fail(locale.error());
  co_return co_await cmd_set_ui_locale(app, std::move(*locale));
}

// Rows are matched by exact name. The lambdas drop the arguments for commands that take none.
std::vector<CommandRow> build_table() {
  std::vector<CommandRow> rows;
  rows.push_back(task_row("cmd_login", login));
  rows.push_back(task_row("cmd_logout", logout));
  rows.push_back(task_row("cmd_mfa_send", mfa_send));
  rows.push_back(task_row("cmd_mfa_verify", mfa_verify));
  rows.push_back(task_row("cmd_validate_session", validate));
  rows.push_back(task_row("cmd_get_current_user", current_user));
  rows.push_back(
      task_row("cmd_get_settings", [](shell::App& app, const nlohmann::json&) { return cmd_get_settings(app); }));
  rows.push_back(task_row("cmd_save_settings", save_settings));
  rows.push_back(task_row("cmd_set_ui_locale", set_ui_locale));
  rows.push_back(task_row("cmd_detect_sim_paths", detect_paths));
  rows.push_back(
      task_row("cmd_get_sync_status", [](shell::App& app, const nlohmann::json&) { return cmd_get_sync_status(app); }));
  rows.push_back(task_row("cmd_get_upload_history",
                          [](shell::App& app, const nlohmann::json&) { return cmd_get_upload_history(app); }));
  rows.push_back(
      task_row("cmd_force_sync", [](shell::App& app, const nlohmann::json&) { return cmd_force_sync(app); }));
  rows.push_back(task_row("cmd_retry_failed_uploads",
                          [](shell::App& app, const nlohmann::json&) { return cmd_retry_failed_uploads(app); }));
  rows.push_back(task_row("cmd_live_start", live_start));
  rows.push_back(task_row("cmd_live_apply_settings", live_apply_settings));
  rows.push_back(main_row("cmd_live_stop", live_stop));
  rows.push_back(main_row("cmd_live_status", live_status));
  // Always answers true, with no runtime check.
  rows.push_back(main_row("cmd_live_available",
                          [](shell::App&, const nlohmann::json&) -> Answer { return nlohmann::ordered_json(true); }));
  rows.push_back(main_row("cmd_live_install_pack", live_install_pack));
  return rows;
}
}  // namespace

const std::vector<CommandRow>& command_table() {
  // A function-local static is built once, on the first call, and the language makes that first
  // initialization safe under concurrent callers. Later calls return the same vector.
  static const std::vector<CommandRow> rows = build_table();
  return rows;
}

}  // namespace kv::commands
