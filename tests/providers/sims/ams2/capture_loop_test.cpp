#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ams2_app_fixture.hpp"
#include "ams2_test_support.hpp"
#include "log_capture.hpp"
#include "providers/sims/ams2/ams2_provider.hpp"
#include "state/app_state.hpp"

using namespace kv;
using namespace kv::ams2;
using namespace std::chrono;
using kv::test::ams2_line;

namespace {

Ams2Pass in_game(uint32_t game_state, uint32_t lap = 1, float distance = 100) {
  Ams2Snapshot s;
  s.game_state = game_state;
  s.current_lap = lap;
  s.lap_distance_m = distance;
  s.track_location = "Interlagos";
  s.track_variation = "GP";
  return Ams2Pass{true, s};
}

// Plays a script of passes; once it runs out, it sets the stop flag (or keeps the last pass
// coming, when `endless`). Time advances 20 ms per sleep and nothing really sleeps.
struct ScriptedGame {
  std::vector<Ams2Pass> script;
  StopFlag stop = make_stop_flag();
  bool endless = false;
  std::atomic<size_t> served{0};
  std::function<void(size_t)> on_pass;  // before the pass of that index is served
  std::mutex mutex;
  steady_clock::time_point mono{seconds(50)};

  Ams2LoopOptions options(ams2::RecordPendingRow recorder, bool real_sleep = false) {
    Ams2LoopOptions o;
    o.read_pass = [this] {
      size_t i = served++;
      if (on_pass) on_pass(i);
      if (i < script.size()) return script[i];
      if (endless) return script.back();
      stop->store(true);
      return Ams2Pass{false, Ams2SmError::not_available()};
    };
    o.mono_now = [this] {
      std::lock_guard lock(mutex);
      return mono;
    };
    o.utc_now = [] { return *parse_rfc3339("2025-03-09T09:05:07Z"); };
    o.sleep = [this, real_sleep](milliseconds d) {
      {
        std::lock_guard lock(mutex);
        mono += d;
      }
      if (real_sleep) std::this_thread::sleep_for(milliseconds(1));
    };
    o.record_pending_row = std::move(recorder);
    return o;
  }
};

const std::string kSessionFile = "ams2_interlagos_gp_20250309_090507.ams2session.json";

}  // namespace

TEST(Ams2CaptureLoop, StopSavesTheRecordingThenLogsTheEnd) {
  test::Ams2AppFixture f;
  test::LogCapture logs;
  ScriptedGame game;
  game.script = {in_game(2), in_game(2, 1, 120), in_game(3, 2, 5)};
  run_ams2_capture(f.app, f.channel, game.stop, game.options(f.recorder()));

  EXPECT_EQ(f.capture_files(), std::vector<std::filesystem::path>{f.captures() / kSessionFile});
  auto doc = nlohmann::json::parse(test::read_file(f.captures() / kSessionFile));
  EXPECT_EQ(doc["manifest"]["sample_count"], 3);
  EXPECT_EQ(doc["manifest"]["lap_count"], 2);
  EXPECT_EQ(doc["samples"][2]["t_mono_ms"], 40);
  EXPECT_EQ(f.rows().size(), 1u);
  EXPECT_EQ(f.drain().size(), 1u);
  EXPECT_EQ(logs.count(ams2_line("INFO", "AMS2: capture loop stopped")), 1u);
}

TEST(Ams2CaptureLoop, SessionsEndAtTheMenuAndTheLoopGoesOn) {
  test::Ams2AppFixture f;
  ScriptedGame game;
  game.script = {in_game(2), in_game(2), in_game(1), in_game(0), in_game(2), in_game(1)};
  run_ams2_capture(f.app, f.channel, game.stop, game.options(f.recorder()));
  EXPECT_EQ(f.capture_files().size(), 2u);  // same track and second: the second has a suffix
  EXPECT_EQ(f.drain().size(), 2u);
}

// A session the disk refuses is kept, the loop samples on, and the session is written at a retry
// once the disk takes it; a session that follows records and saves as ever.
TEST(Ams2CaptureLoop, ARefusedSaveKeepsTheSessionAndTheLoopGoesOn) {
  test::Ams2AppFixture f;
  test::LogCapture logs;
  test::write_file(f.captures(), "not a folder");
  ScriptedGame game;
  game.script = {in_game(2), in_game(2), in_game(1)};
  for (int i = 0; i < 100; ++i) game.script.push_back(in_game(0));
  for (auto p : {in_game(2), in_game(2, 1, 300), in_game(1)}) game.script.push_back(p);
  game.on_pass = [&](size_t i) {
    if (i == 20) std::filesystem::remove(f.captures());  // room again, before the first retry
  };
  run_ams2_capture(f.app, f.channel, game.stop, game.options(f.recorder()));

  EXPECT_EQ(game.served.load(), game.script.size() + 1) << "the loop ran to its stop";
  EXPECT_EQ(logs.count(ams2_line("ERROR",
                                 "AMS2: não foi possível gravar a sessão ams2_interlagos_gp_20250309_090507 "
                                 "— nova tentativa em 1 s: criar pasta ams2_captures: ")),
            1u);
  EXPECT_EQ(logs.count("AMS2: capture loop ended with error"), 0u);
  EXPECT_EQ(logs.count(ams2_line("INFO", "AMS2: capture loop stopped")), 1u);
  ASSERT_EQ(f.capture_files().size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(test::read_file(f.capture_files()[0]))["manifest"]["sample_count"], 2);
  EXPECT_EQ(nlohmann::json::parse(test::read_file(f.capture_files()[1]))["manifest"]["sample_count"], 2);
  EXPECT_EQ(f.rows().size(), 2u);
  EXPECT_EQ(f.drain().size(), 2u);
}

// A full disk: every session is kept while it lasts, the tries come at a growing wait (never a
// busy loop), the user is told once, and told again only when the disk fills a second time
// after everything was written.
TEST(Ams2CaptureLoop, AFullDiskKeepsEverySessionAndTellsTheUserOnce) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "notifications on" : "notifications off");
    test::Ams2AppFixture f;
    auto state = std::make_shared<AppState>();
    AppSettings settings;
    settings.show_notifications = allowed;
    state->replace_settings(settings);
    f.app.manage(state);
    ScriptedGame game;
    std::atomic<bool> full{true};
    std::atomic<int> refused{0};
    auto session = [&] {
      for (auto p : {in_game(2), in_game(2, 1, 300), in_game(1)}) game.script.push_back(p);
    };
    auto idle = [&](int passes) {
      for (int i = 0; i < passes; ++i) game.script.push_back(in_game(0));
    };
    // Three sessions over 14 s of a full disk, then room, then a fourth on a disk full again,
    // written after the stop once there is room again.
    session();
    idle(300);
    session();
    idle(300);
    session();
    idle(100);
    const size_t room_at = game.script.size();
    idle(200);
    const size_t full_again_at = game.script.size();
    session();
    idle(100);
    game.on_pass = [&](size_t i) {
      if (i == room_at) full = false;
      if (i == full_again_at) full = true;
    };
    auto options = game.options(f.recorder());
    options.write_file = [&](const Ams2SaveTargets& t, const Ams2Session& s) -> Result<std::filesystem::path> {
      if (!full || game.stop->load()) return write_ams2_session_file(t, s);
      ++refused;
      return fail(Error("cannot write x: No space left on device").with_os_error(ENOSPC).context("gravar x"));
    };
    test::LogCapture logs;
    run_ams2_capture(f.app, f.channel, game.stop, options);

    EXPECT_EQ(f.capture_files().size(), 4u);
    EXPECT_EQ(f.drain().size(), 4u);
    // The first three at tries after 1, 2, 4 and 8 s (written at the fifth), the fourth at its end
    // and 1 s later: a handful of tries over 17 s, not one per pass.
    EXPECT_EQ(refused.load(), 6);
    EXPECT_EQ(logs.count(ams2_line("ERROR", "AMS2: não foi possível gravar a sessão")), 2u) << "one for each run";
    EXPECT_EQ(logs.count("AMS2: capture loop ended with error"), 0u);
    EXPECT_EQ(logs.count("WARN orvanta_client_lib::notifications: The disk of the data folder " +
                         f.home.app_data().string() + " is full; telling the user"),
              2u);
    std::vector<std::string> titles;
    test::eventually([&] {
      titles.clear();
      for (auto& n : f.app.recording_notifier().shown()) titles.push_back(n.title);
      return titles.size() >= (allowed ? 2u : 0u);
    });
    const std::vector<std::string> expected = allowed ? std::vector<std::string>(2, "Disco cheio")
                                                      : std::vector<std::string>();
    EXPECT_EQ(titles, expected);
  }
}

// Stopped by a reload while the disk refuses a session: the loop takes no more samples but goes
// on trying, and the session is written once the disk takes it.
TEST(Ams2CaptureLoop, AStopWhileASessionWaitsStillWritesIt) {
  test::Ams2AppFixture f;
  test::LogCapture logs;
  ScriptedGame game;
  game.script = {in_game(2), in_game(2), in_game(3)};
  std::atomic<int> tries{0};
  auto options = game.options(f.recorder());
  options.write_file = [&](const Ams2SaveTargets& t, const Ams2Session& s) -> Result<std::filesystem::path> {
    if (++tries < 4) return fail(Error("No space left on device").with_os_error(ENOSPC));
    return write_ams2_session_file(t, s);
  };
  run_ams2_capture(f.app, f.channel, game.stop, options);
  EXPECT_EQ(tries.load(), 4);
  EXPECT_EQ(game.served.load(), game.script.size() + 1) << "no pass after the stop";
  EXPECT_EQ(f.capture_files().size(), 1u);
  EXPECT_EQ(f.drain().size(), 1u);
  EXPECT_EQ(logs.count(ams2_line("INFO", "AMS2: capture loop stopped")), 1u);
}

TEST(Ams2CaptureLoop, NoDataFolderEndsTheLoopAtOnce) {
  test::TempHome home;
  shell::HeadlessApp app{std::filesystem::path()};
  test::LogCapture logs;
  ScriptedGame game;
  game.script = {in_game(2)};
  run_ams2_capture(app, nullptr, game.stop, game.options({}));
  EXPECT_EQ(game.served.load(), 0u);
  EXPECT_EQ(logs.count(ams2_line("ERROR", "AMS2: capture loop ended with error: app_data_dir indisponível")), 1u);
}

TEST(Ams2CaptureLoop, StopFlagAlreadySetEndsWithoutAPass) {
  test::Ams2AppFixture f;
  test::LogCapture logs;
  ScriptedGame game;
  game.script = {in_game(2)};
  game.stop->store(true);
  run_ams2_capture(f.app, f.channel, game.stop, game.options(f.recorder()));
  EXPECT_EQ(game.served.load(), 0u);
  EXPECT_EQ(logs.count(ams2_line("INFO", "AMS2: capture loop stopped")), 1u);
}

TEST(Ams2CaptureLoop, RegularExitFinishesTheRecordingFirst) {
  test::Ams2AppFixture f;
  test::LogCapture logs;
  ScriptedGame game;
  game.script = {in_game(2)};
  game.endless = true;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  f.app.runtime().spawn([](Ams2LoopOptions o, test::Ams2AppFixture& f, StopFlag stop,
                           std::shared_ptr<std::atomic<bool>> ended) -> rt::Task<void> {
    co_await start_ams2_provider(f.app, f.channel, stop, std::move(o));
    ended->store(true);
  }(game.options(f.recorder(), true), f, game.stop, ended));
  ASSERT_TRUE(logs.wait_for("AMS2: sessão detectada"));
  while (game.served.load() < 5) std::this_thread::sleep_for(milliseconds(1));

  f.app.exit(0);  // the pre-exit hooks run before exit returns
  EXPECT_EQ(f.capture_files().size(), 1u);
  EXPECT_EQ(f.rows().size(), 1u);
  EXPECT_FALSE(game.stop->load());  // the provider's own flag is the reload's to set
  EXPECT_TRUE(logs.wait_for(ams2_line("INFO", "AMS2: capture loop stopped")));
  EXPECT_EQ(logs.count(ams2_line("INFO", "AMS2: starting shared memory capture loop")), 1u);
  // The provider's task ends with its loop.
  EXPECT_TRUE(test::eventually([&] { return ended->load(); }));
}
