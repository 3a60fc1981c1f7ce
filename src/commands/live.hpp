#pragma once
// The live coach's commands, and apply_live_settings, which brings the coach into line with the
// stored settings (also called by setup and after a settings save).
#include "commands/dispatcher.hpp"
#include "live/runtime.hpp"
#include "state/user_info.hpp"

namespace kv::commands {

rt::Task<Status> apply_live_settings(shell::App& app, live::LiveCoachRuntime& runtime);
rt::Task<Answer> cmd_live_start(shell::App& app, live::LiveCoachRuntime& runtime);
rt::Task<Answer> cmd_live_apply_settings(shell::App& app, live::LiveCoachRuntime& runtime);
Answer cmd_live_stop(shell::App& app, live::LiveCoachRuntime& runtime);
Answer cmd_live_status(live::LiveCoachRuntime& runtime);
Answer cmd_live_install_pack(const std::string& track_id, const std::string& pack_json);
// The stored language code pushed into the engine (under its lock; a failed lock changes nothing).
void set_live_language(live::LiveCoachRuntime& runtime, const std::string& code);
// The signed-in driver's first name pushed into the engine, for a session that came after the
// coach had started (under its lock; a failed lock changes nothing).
void set_live_driver(live::LiveCoachRuntime& runtime, const std::optional<UserInfo>& user);

}  // namespace kv::commands
