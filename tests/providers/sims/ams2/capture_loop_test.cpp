#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ams2_app_fixture.hpp"
#include "ams2_test_support.hpp"
#include "log_capture.hpp"
#include "providers/sims/ams2/ams2_provider.hpp"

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
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  bool endless = false;
  std::atomic<size_t> served{0};
  std::mutex mutex;
  steady_clock::time_point mono{seconds(50)};

  Ams2LoopOptions options(ams2::RecordPendingRow recorder, bool real_sleep = false) {
    Ams2LoopOptions o;
    o.read_pass = [this] {
      size_t i = served++;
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

TEST(Ams2CaptureLoop, FailedSaveEndsTheLoop) {
  test::Ams2AppFixture f;
  test::LogCapture logs;
  test::write_file(f.captures(), "not a folder");
  ScriptedGame game;
  game.script = {in_game(2), in_game(2), in_game(1), in_game(2), in_game(2)};
  run_ams2_capture(f.app, f.channel, game.stop, game.options(f.recorder()));

  EXPECT_EQ(game.served.load(), 3u);  // ended right after the failed save, without the stop flag
  EXPECT_FALSE(game.stop->load());
  EXPECT_EQ(logs.count(ams2_line("ERROR", "AMS2: capture loop ended with error: criar pasta ams2_captures: ")), 1u);
  EXPECT_EQ(logs.count("AMS2: capture loop stopped"), 0u);
  EXPECT_TRUE(f.rows().empty());
  EXPECT_TRUE(f.drain().empty());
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
