#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "ams2_app_fixture.hpp"
#include "patience.hpp"
#include "providers/sims/ams2/ams2_capture.hpp"
#include "providers/sims/ams2/ams2_provider.hpp"
#include "queue/upload_queue.hpp"
#include "shm_writer.hpp"

using namespace kv;
using namespace std::chrono;

namespace {

// Holds the capture loop before each pass until the test lets one more go, so the test writes the
// game's object only between passes and each block it writes is read by exactly one pass.
struct PassGate {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t arrived = 0;  // passes that reached the gate
  uint64_t let_go = 0;   // passes let through
  bool open = false;     // every pass goes through from now on

  // The loop's sleep: the gate, then the real pause.
  static std::function<void(milliseconds)> sleep(std::shared_ptr<PassGate> gate) {
    return [gate](milliseconds pause) {
      {
        std::unique_lock lock(gate->mutex);
        ++gate->arrived;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open || gate->let_go >= gate->arrived; });
      }
      std::this_thread::sleep_for(pause);
    };
  }
  // True once the loop waits at the gate, every pass let through before done with.
  bool held() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, test::kPatience, [&] { return arrived > let_go; });
  }
  void let_one_go() {
    std::lock_guard lock(mutex);
    ++let_go;
    changed.notify_all();
  }
  void open_for_good() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

}  // namespace

// The game's object under this test's private name, the real clock and the 20 ms period (each
// pass held until the test has written its block); the real upload queue.
TEST(Ams2EndToEnd, SessionOnTheGamesObjectReachesFileQueueAndChannel) {
  test::Ams2AppFixture f;
  auto queue = open_upload_queue(f.home.app_data());
  ASSERT_TRUE(queue) << queue.error().chain();
  f.app.manage(*queue);

  test::ShmWriter game(f.home.game_shm_name());  // the name the provider opens as the game's
  auto block = [](uint32_t game_state, uint32_t lap, float distance) {
    test::Ams2Block b;
    b.build_version(1470).game_state(game_state).car_name("Formula Vee").track_location("Interlagos");
    b.track_variation("GP").track_length(4309).current_lap(lap).lap_distance(distance).speed(30).gear(3).rpm(6000);
    return b;
  };
  auto gate = std::make_shared<PassGate>();
  ams2::Ams2LoopOptions options;
  options.sleep = PassGate::sleep(gate);

  StopFlag stop = make_stop_flag();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Whatever happens below, the loop is let go and stopped before the application goes.
  struct LetGoAtEnd {
    PassGate& gate;
    StopFlag& stop;
    ~LetGoAtEnd() {
      gate.open_for_good();
      stop->store(true);
    }
  } let_go_at_end{*gate, stop};
  f.app.runtime().spawn([](test::Ams2AppFixture& f, StopFlag stop, ams2::Ams2LoopOptions options,
                           std::shared_ptr<std::atomic<bool>> ended) -> rt::Task<void> {
    co_await ams2::start_ams2_provider(f.app, f.channel, stop, std::move(options));
    ended->store(true);
  }(f, stop, std::move(options), ended));

  // The menu, two laps of a dozen passes each, then back to the menu: one pass for each block.
  std::vector<test::Ams2Block> blocks{block(1, 0, 0)};
  for (uint32_t lap = 1; lap <= 2; ++lap)
    for (int i = 0; i < 12; ++i) blocks.push_back(block(2, lap, 100.0f + 0.6f * static_cast<float>(i)));
  blocks.push_back(block(1, 2, 0));
  for (const auto& b : blocks) {
    ASSERT_TRUE(gate->held());
    game.write(b);
    gate->let_one_go();
  }
  ASSERT_TRUE(f.app.wait_for_event("sync:ams2_session_captured"));

  auto files = f.capture_files();
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].stem().string();
  EXPECT_TRUE(name.starts_with("ams2_interlagos_gp_")) << name;
  auto doc = nlohmann::json::parse(test::read_file(files[0]));
  EXPECT_EQ(doc["schema"], "orvanta.ams2session.v1");
  EXPECT_EQ(doc["manifest"]["game_build_number"], 1470);
  EXPECT_EQ(doc["manifest"]["car_name"], "Formula Vee");
  EXPECT_EQ(doc["manifest"]["lap_count"], 2);
  EXPECT_EQ(doc["manifest"]["sample_count"], 24);
  EXPECT_EQ(doc["lap_markers"][1]["source_lap_number"], 2);

  auto rows = rt::block_on(f.app.runtime(), (*queue)->fetch_due_pending_rows());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sim_id, "ams2");
  EXPECT_EQ(rows[0].session_name, name);
  EXPECT_EQ(rows[0].primary_file, files[0].string());

  auto sent = f.drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].session_name, name);
  EXPECT_EQ(sent[0].primary_file, files[0]);

  gate->open_for_good();
  stop->store(true);
  EXPECT_TRUE(test::eventually([&] { return ended->load(); }));
}

// The game's object taken away mid-drive, on the loop's clock (nothing sleeps): a bridge restart
// of a few seconds keeps the session whole; gone for good, the session is saved as a return to
// the menu would save it, within the chosen time, and the next drive is a session of its own.
TEST(Ams2EndToEnd, AGameGoneMidDriveIsSavedAndTheNextDriveIsASessionOfItsOwn) {
  test::Ams2AppFixture f;
  auto block = [](uint32_t game_state, uint32_t lap, float distance) {
    test::Ams2Block b;
    b.build_version(1470).game_state(game_state).car_name("Formula Vee").track_location("Interlagos");
    b.track_variation("GP").track_length(4309).current_lap(lap).lap_distance(distance).speed(30).gear(3);
    return b;
  };
  std::optional<test::ShmWriter> game;
  auto open_game = [&] { game.emplace(f.home.game_shm_name()); };

  steady_clock::time_point mono{seconds(100)};
  const UtcTime utc0 = *parse_rfc3339("2025-03-09T09:05:07Z");
  std::vector<steady_clock::duration> saved_at;  // loop time of each queued row
  std::optional<steady_clock::time_point> gone_at;
  size_t pass = 0;
  size_t second_drive_from = 0;
  StopFlag stop = make_stop_flag();

  ams2::Ams2LoopOptions o;
  o.mono_now = [&] { return mono; };
  o.utc_now = [&] { return utc0 + duration_cast<UtcTime::duration>(mono - steady_clock::time_point{seconds(100)}); };
  o.record_pending_row = [&, record = f.recorder()](const SessionBundle& b) {
    saved_at.push_back(gone_at ? mono - *gone_at : steady_clock::duration::min());  // min: saved too early
    record(b);
  };
  // Before each pass: the clock moves on one period, then the game does what the script says.
  o.sleep = [&](milliseconds period) {
    mono += period;
    const size_t i = pass++;
    const float d = 10.0f + static_cast<float>(i % 1000);
    if (i == 0) open_game();
    if (i < 100) game->write(block(2, 1, d));
    if (i == 100) game.reset();  // the bridge restarts: 5 s without the object
    if (i == 350) open_game();
    if (i >= 350 && i < 450) game->write(block(2, 2, d));
    if (i == 450) {
      game.reset();  // the game closes (or crashes) for good
      gone_at = mono;
    }
    if (saved_at.size() == 1 && second_drive_from == 0) {
      second_drive_from = i;
      open_game();
    }
    if (second_drive_from && i >= second_drive_from) {
      const size_t k = i - second_drive_from;
      if (k < 50) game->write(block(2, 1, 10.0f + static_cast<float>(k)));
      else if (k == 50) game->write(block(1, 1, 0));
      else if (k > 60) stop->store(true);
    }
    if (i > 10000) stop->store(true);  // a safety net: the script has gone wrong
  };
  run_ams2_capture(f.app, f.channel, stop, std::move(o));

  ASSERT_EQ(saved_at.size(), 2u);
  // Counted from the last pass that found the object, one period before it went at the earliest.
  EXPECT_GE(saved_at[0], ams2::kGameGoneFinishAfter - ams2::kCapturePeriod);
  // The loop sees a removed object at its next look at the name, once a second.
  EXPECT_LE(saved_at[0], ams2::kGameGoneFinishAfter + ams2::Ams2MemoryReader::kNameCheckPeriod + milliseconds(40));

  auto files = f.capture_files();
  ASSERT_EQ(files.size(), 2u);
  auto first = nlohmann::json::parse(test::read_file(files[0]));
  auto second = nlohmann::json::parse(test::read_file(files[1]));
  // The first holds both halves around the restart (laps 1 and 2), the second its 50 samples.
  EXPECT_EQ(first["manifest"]["lap_count"], 2);
  EXPECT_GE(first["manifest"]["sample_count"].get<int>(), 200);
  EXPECT_EQ(second["manifest"]["lap_count"], 1);
  EXPECT_EQ(second["manifest"]["sample_count"], 50);
  EXPECT_NE(files[0].stem(), files[1].stem());
  EXPECT_EQ(f.drain().size(), 2u);
}
