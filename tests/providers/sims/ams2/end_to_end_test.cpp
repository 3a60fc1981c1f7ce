#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ams2_app_fixture.hpp"
#include "patience.hpp"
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
