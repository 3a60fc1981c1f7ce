/*
 * Implements the live coach commands on top of the live runtime: start, stop, status, installing a
 * coaching pack, and bringing the coach into line with the stored settings. Both start paths read
 * the settings, derive the coach mode and go through start_from_settings, which adds the driver
 * name and the locale. Every stop in this file is followed by close_overlay. The language and
 * driver setters reach the engine through its with() accessor and discard that call's result.
 */
#include "commands/live.hpp"

#include "live/engine.hpp"
#include "live/modes.hpp"
#include "live/overlay.hpp"
#include "live/pack_cache.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kv::commands {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::commands::live";

// The mode, the driver's first name and the language, as every start takes them.
rt::Task<Status> start_from_settings(shell::App& app, live::LiveCoachRuntime& runtime, const AppSettings& settings,
                                     live::CoachMode mode) {
  auto state = app.state<AppState>();
  std::string name = live::driver_first_name(state->read_session_user());
  // The driver name is read fresh from the session, while the locale comes from the settings
  // snapshot the caller already holds.
  co_return co_await live::start_runtime(app, runtime, mode, std::move(name), live::parse_locale(settings.ui_locale));
}
}  // namespace

rt::Task<Status> apply_live_settings(shell::App& app, live::LiveCoachRuntime& runtime) {
  auto settings = app.state<AppState>()->read_settings();
  auto mode = live::parse_coach_mode(settings.coach_mode);
  log::write(log::Level::Info, kTarget, "apply_live_settings",
             {{"coach_mode", settings.coach_mode}, {"ams2_enabled", settings.ams2_enabled ? "true" : "false"}});
  // Mode off is checked before the AMS2 switch, so with mode off the call succeeds even when AMS2
  // is disabled.
  if (mode == live::CoachMode::Off) {
    live::stop_runtime(runtime);
    live::close_overlay(app);
    log::info(kTarget, "live coach parado (modo off)");
    co_return ok();
  }
  // Unlike the off case, this stops the coach and then fails, so the caller sees an error.
  if (!settings.ams2_enabled) {
    live::stop_runtime(runtime);
    live::close_overlay(app);
    log::warn(kTarget,
              "live coach bloqueado: AMS2 desligado nas defini\xC3\xA7\xC3\xB5"
              "es");
    co_return fail(
        "Active AMS2 nas defini\xC3\xA7\xC3\xB5"
        "es para usar o live coach.");
  }
  auto started = co_await start_from_settings(app, runtime, settings, mode);
  if (!started) {
    log::warn(kTarget, "live coach start falhou: {}", started.error().chain());
    // Only the outermost error text reaches the caller; the full chain goes only to the log.
    co_return fail(started.error().outer());
  }
  log::write(log::Level::Info, kTarget, "live coach arrancado com sucesso",
             {{"mode", std::string(live::coach_mode_name(mode))}});
  co_return ok();
}

rt::Task<Answer> cmd_live_start(shell::App& app, live::LiveCoachRuntime& runtime) {
  auto settings = app.state<AppState>()->read_settings();
  auto mode = live::parse_coach_mode(settings.coach_mode);
  // A manual start refuses only mode off and does not check the AMS2 switch the way
  // apply_live_settings does.
  if (mode == live::CoachMode::Off)
    co_return fail(
        "coach_mode est\xC3\xA1 desligado \xE2\x80\x94 escolha texto ou voz nas defini\xC3\xA7\xC3\xB5"
        "es");
  auto started = co_await start_from_settings(app, runtime, settings, mode);
  if (!started) co_return fail(started.error().outer());
  // Success answers JSON null; the pages get no further detail.
  co_return nlohmann::ordered_json(nullptr);
}

rt::Task<Answer> cmd_live_apply_settings(shell::App& app, live::LiveCoachRuntime& runtime) {
  auto applied = co_await apply_live_settings(app, runtime);
  if (!applied) co_return fail(applied.error());
  co_return nlohmann::ordered_json(nullptr);
}

Answer cmd_live_stop(shell::App& app, live::LiveCoachRuntime& runtime) {
  live::stop_runtime(runtime);
  live::close_overlay(app);
  return nlohmann::ordered_json(nullptr);
}

// Reads the running flag with load() and does not go through the engine's with() accessor.
Answer cmd_live_status(live::LiveCoachRuntime& runtime) { return nlohmann::ordered_json(runtime.running->load()); }

Answer cmd_live_install_pack(const std::string& track_id, const std::string& pack_json) {
  auto written = live::cache_coaching_pack(track_id, pack_json);
  if (!written) return fail(written.error().outer());
  // The answer is the cached pack's path, passed through repair_utf8 before it becomes a JSON
  // string.
  return nlohmann::ordered_json(repair_utf8(written->string()));
}

void set_live_language(live::LiveCoachRuntime& runtime, const std::string& code) {
  auto locale = live::parse_locale(code);
  (void)runtime.engine->with([&](live::LiveEngine& engine) { live::set_engine_locale(engine, locale); });
}

void set_live_driver(live::LiveCoachRuntime& runtime, const std::optional<UserInfo>& user) {
  std::string name = live::driver_first_name(user);
  (void)runtime.engine->with([&](live::LiveEngine& engine) { live::set_driver_name(engine, name); });
}

}  // namespace kv::commands
