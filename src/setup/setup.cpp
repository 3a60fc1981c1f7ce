#include "setup/setup.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "commands/auth.hpp"
#include "commands/live.hpp"
#include "commands/queue_commands.hpp"
#include "commands/seams.hpp"
#include "providers/engine/provider_reload.hpp"
#include "providers/engine/sync_engine.hpp"
#include "notifications/disk_full_notice.hpp"
#include "queue/upload_queue.hpp"
#include "runtime/interval.hpp"
#include "state/app_state.hpp"
#include "state/persistence.hpp"
#include "support/log.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "tray/build_tray.hpp"
#include "live/pack_cache.hpp"
#include "notifications/notify.hpp"
#include "live/tts/spoken_message.hpp"
#include "platform/data_protection.hpp"
#include "platform/known_folders.hpp"
#include "providers/sims/ams2/ams2_session_file.hpp"
#include "shell/xdg_autostart.hpp"
#include "support/atomic_file.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib";
constexpr std::string_view kQueueTarget = "orvanta_client_lib::queue";
constexpr std::string_view kAuthTarget = "orvanta_client_lib::commands::auth";

// The settings commands reach the providers and the live coach through these.
std::shared_ptr<commands::CommandSeams> core_seams() {
  auto seams = std::make_shared<commands::CommandSeams>();
  seams->reload_providers = [](shell::App& app) -> rt::Task<bool> {
    auto sender = engine_bundle_sender(*app.state<SyncEngineState>());
    if (!sender) co_return false;
    co_await reload_providers(app, *sender);
    co_return true;
  };
  seams->live_after_save = [](shell::App& app, bool off) -> rt::Task<Status> {
    auto runtime = app.state<live::LiveCoachRuntime>();
    if (!runtime) co_return ok();
    if (off) {
      live::stop_runtime(*runtime);  // the overlay is left as it is
      co_return ok();
    }
    co_return co_await commands::apply_live_settings(app, *runtime);
  };
  seams->live_language = [](shell::App& app, const std::string& code) {
    if (auto runtime = app.state<live::LiveCoachRuntime>()) commands::set_live_language(*runtime, code);
  };
  return seams;
}

// Temporary files of the atomic writer that a killed run left behind. Only the running instance
// gets this far (a second launch hands over before setup), so none of them is being written.
void remove_stale_temp_files_at_start(shell::App& app) {
  std::vector<std::pair<std::filesystem::path, std::string_view>> folders;
  if (auto data = app.data_dir(); !data.empty()) {
    folders.emplace_back(data, "");
    folders.emplace_back(data / ams2::kCapturesFolder, "");
    folders.emplace_back(data / live::kPackCacheFolder, "");
  }
  if (auto config = platform::config_dir()) folders.emplace_back(*config / "autostart", shell::kAutostartEntryName);
  for (const auto& [folder, target] : folders) {
    if (size_t n = remove_stale_temp_files(folder, target))
      log::info(kTarget, "Removed {} stale temporary file(s) from {}", n, folder.string());
  }
}

rt::Task<void> tray_force_sync(shell::App& app) {
  // The tray's sync item runs the force-sync body and drops its answer.
  co_await commands::cmd_force_sync(app);
}
}  // namespace

SetupOptions program_setup_options() {
  SetupOptions options;
#ifdef KV_TEST_HOOKS
  if (const char* text = std::getenv(kSessionCheckPeriodVariable)) {
    long long ms = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), ms);
    if (ec == std::errc() && *end == '\0' && ms > 0)
      options.session_validation_interval = std::chrono::milliseconds(ms);
  }
#endif
  return options;
}

Status setup_app(shell::App& app, SetupOptions options) {
  remove_stale_temp_files_at_start(app);
  // 1. The launch-at-login facility is part of the shell here (App::autostart).
  // 2, 3. The shared state.
  auto state = std::make_shared<AppState>();
  app.manage(state);
  app.manage(std::make_shared<SyncEngineState>());
  app.manage(core_seams());

  // 4. Restore what the files hold at once, then align the launch-at-login entry. A stored token
  // that needs the keyring's key waits for it on its own, after setup (step 10).
  std::optional<StoredSession> stored = restore_from_disk(app);
  if (auto autostart = sync_autostart(app.autostart(), state->read_settings().start_on_boot); !autostart)
    log::warn(kTarget, "Autostart on startup: {}", autostart.error().chain());

  // 5-7. The data folder and the upload queue.
  auto data_dir = app.data_dir();
  if (data_dir.empty()) return fail("no application data folder");
  // AMS2 session files are found by no scan: each one without a row (a damaged queue file lost it,
  // or the process died between the file and its row) is queued here.
  auto queue = open_upload_queue(data_dir,
                                 {{data_dir / ams2::kCapturesFolder, std::string(ams2::kSessionFileSuffix), "ams2"}});
  if (!queue) return fail(queue.error());
  app.manage(*queue);
  log::info(kQueueTarget, "Upload queue initialized at {}", (*queue)->path().string());
  if (const auto& recovery = (*queue)->recovery()) {
    auto text = queue_recovered_notification(recovery->aside.filename().string(), recovery->rows_copied);
    app.runtime().spawn(notify(app, std::move(text.title), std::move(text.body)), "queue recovery notice");
  }
  // The queue keeps the writes a full disk refuses and writes them once there is room; the user
  // hears of the full disk once.
  (*queue)->on_disk_full(
      [&app](bool full) { DiskFullNotice::of(app)->report(app, DiskFullNotice::Writer::upload_queue, full); });
  // Writes still kept at a regular exit are tried once more: the process leaves without the queue.
  app.add_pre_exit_hook([&app, queue = *queue] { (void)rt::block_on(app.runtime(), queue->write_kept_changes()); });
  // No question of the keyring's stays on the screen for a program that has gone.
  app.add_pre_exit_hook([&app] {
    if (auto protection = app.state<platform::DataProtection>()) protection->dismiss_open_questions();
  });

  // 8. The tray.
  if (options.build_tray) {
    if (auto tray = tray::build_tray(app, tray_force_sync); !tray) return fail(tray.error());
  }

  // 9. The live coach, idle until started; what it says goes to speech in voice mode.
  app.manage(live::new_live_coach_runtime([](const live::LiveCoachMessage& m, live::CoachMode mode, float brake) {
    live::tts::speak_message(m, mode, brake);
  }));

  // 10. The launch-time tasks.
  app.runtime().spawn(start_sync_engine(app), "start_sync_engine");
  app.runtime().spawn(session_validation_loop(app, options.session_validation_interval), "session_validation_loop");
  app.runtime().spawn(autostart_live_coach(app), "autostart_live_coach");
  // Meanwhile the program runs signed out; the user may be asked to unlock the keyring for minutes.
  if (stored)
    app.runtime().spawn(commands::restore_stored_session_late(app, std::move(*stored)), "restore_stored_session");

  log::info(kTarget, "Application setup complete");
  return ok();
}

rt::Task<void> session_validation_loop(shell::App& app, std::chrono::milliseconds period) {
  rt::Interval interval(co_await asio::this_coro::executor, period);
  co_await interval.tick();  // the first tick comes at once and does nothing
  for (;;) {
    co_await interval.tick();
    if (!app.state<AppState>()->has_session_token()) continue;
    log::debug(kAuthTarget, "Running scheduled session validation");
    co_await commands::validate_session(app);
  }
}

rt::Task<void> autostart_live_coach(shell::App& app) {
  auto settings = app.state<AppState>()->read_settings();
  if (settings.coach_mode == "off" || !settings.ams2_enabled) co_return;
  auto applied = co_await commands::apply_live_settings(app, *app.state<live::LiveCoachRuntime>());
  if (!applied) log::warn(kTarget, "live coach startup: {}", applied.error().outer());
}

}  // namespace kv
