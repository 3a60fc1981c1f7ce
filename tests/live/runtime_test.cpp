// The runtime's states (idle, running, stopping), its threads and its "live:status" events, with the
// time constants shortened and the game's memory replaced by a scripted source.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fake_service.hpp"
#include "live/runtime.hpp"
#include "live_fixtures.hpp"
#include "log_capture.hpp"
#include "state/app_state.hpp"
#include "shell/headless/headless_app.hpp"
#include "temp_home.hpp"

namespace kv::live {
namespace {

using namespace std::chrono_literals;

// A gate the memory source can be held at, so a loop thread cannot finish its tick.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = true;
  int waiting = 0;  // ticks held at the gate now
  void close() {
    std::lock_guard l(m);
    open = false;
  }
  void release() {
    {
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
  void pass() {
    std::unique_lock l(m);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
    --waiting;
  }
  // Until a tick is held at the closed gate.
  void wait_until_held() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return waiting > 0; });
  }
};

class Runtime : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<shell::HeadlessApp>(home.app_data(), 2);
    runtime = new_live_coach_runtime();
    runtime->timing = {5ms, 60ms, 5ms, 50, {}};
    runtime->memory_source = [this] {
      gate->pass();
      if (!game_running) return ams2::Ams2Pass{};
      ams2::Ams2Snapshot snap;
      snap.track_location = "Nowhere";
      snap.current_lap = 1;
      return ams2::Ams2Pass{true, snap};
    };
  }
  void TearDown() override {
    gate->release();
    stop_runtime(*runtime);
    EXPECT_TRUE(wait_idle());
    // The runtime's end joins every thread of the coach before the application goes.
    runtime.reset();
    app.reset();
  }
  Status start(CoachMode mode, std::string name = "Ana", Locale locale = Locale::En) {
    return *rt::block_on(app->runtime(), wrap(start_runtime(*app, *runtime, mode, std::move(name), locale)));
  }
  static rt::Task<std::optional<Status>> wrap(rt::Task<Status> t) { co_return co_await std::move(t); }
  // Until the loop thread has cleared `running` (a minute at most: only a hung loop fails).
  bool wait_idle() {
    for (auto until = std::chrono::steady_clock::now() + 60s; runtime->running->load();) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : app->events_named("live:status")) out.push_back(e.payload.dump());
    return out;
  }
  template <class F>
  auto engine(F f) {
    decltype(f(std::declval<LiveEngine&>())) r{};
    runtime->engine->with([&](LiveEngine& e) { r = f(e); });
    return r;
  }

  kv::test::TempHome home;
  kv::test::LogCapture log;
  std::unique_ptr<shell::HeadlessApp> app;
  std::shared_ptr<LiveCoachRuntime> runtime;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::atomic<bool> game_running{false};
};

const std::string kActiveText = R"({"active":true,"track_id":null,"mode":"text"})";
const std::string kActiveFull = R"({"active":true,"track_id":null,"mode":"full"})";
const std::string kInactive = R"({"active":false,"track_id":null,"mode":"off"})";

TEST_F(Runtime, FreshStartConfiguresTheEngineAndStartsBothThreads) {
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_TRUE(start(CoachMode::Text, "  Ana  ", Locale::Es));
  EXPECT_TRUE(runtime->running->load());
  EXPECT_FALSE(runtime->stop_requested->load());
  EXPECT_TRUE(engine([](LiveEngine& e) {
    return e.active && e.output_mode == CoachMode::Text && e.driver_name == "Ana" && e.locale == Locale::Es &&
           e.session.locale == Locale::Es;
  }));
  EXPECT_EQ(log.count("live coach runtime started output_mode=Text"), 1u) << log.text();
  // The first status goes out with the start, the repeat after the delay (which, on a busy
  // machine, may be over by the time this thread looks).
  ASSERT_FALSE(statuses().empty());
  EXPECT_EQ(statuses()[0], kActiveText);
  ASSERT_TRUE(app->wait_for_event("live:status", 2));
  EXPECT_GE(std::chrono::steady_clock::now() - begun, runtime->timing.status_repeat_delay);
  EXPECT_EQ(statuses(), (std::vector<std::string>{kActiveText, kActiveText}));
  // The overlay was built, hidden.
  app->drain_main();
  auto w = app->headless_window("live-overlay");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->visible);
}

TEST_F(Runtime, HotUpdateChangesTheModeWithoutANewThread) {
  ASSERT_TRUE(start(CoachMode::Text));
  engine([](LiveEngine& e) { return e.intro.forward_m = 10.0f; });
  ASSERT_TRUE(start(CoachMode::Full, "Rui", Locale::It));
  EXPECT_TRUE(engine([](LiveEngine& e) {
    return e.output_mode == CoachMode::Full && e.intro.forward_m == 10.0f && e.driver_name == "Rui" &&
           e.locale == Locale::It;
  }));
  ASSERT_TRUE(start(CoachMode::Full));
  EXPECT_EQ(log.count("live coach runtime started"), 1u);
  ASSERT_TRUE(app->wait_for_event("live:status", 4));
  auto seen = statuses();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kActiveFull), 2);
  app->drain_main();
  EXPECT_EQ(app->window_labels(), (std::vector<std::string>{"live-overlay"}));
}

TEST_F(Runtime, StopThenStartWaitsForTheOldLoop) {
  ASSERT_TRUE(start(CoachMode::Text));
  // The old loop is held inside a tick until the new start is waiting for it; then it may end,
  // and that pause of the wait lasts until it has.
  gate->close();
  gate->wait_until_held();
  std::atomic<int> pauses{0};
  runtime->timing.stop_pause = [this, &pauses](std::chrono::milliseconds) -> rt::Task<void> {
    if (pauses++ == 0) {
      EXPECT_TRUE(runtime->running->load());
      gate->release();
      EXPECT_TRUE(wait_idle());
    }
    co_return;
  };
  stop_runtime(*runtime);
  EXPECT_TRUE(runtime->stop_requested->load());
  EXPECT_FALSE(engine([](LiveEngine& e) { return e.active; }));
  ASSERT_TRUE(start(CoachMode::Full));  // waits (never holding a worker) until the loop is gone
  EXPECT_EQ(pauses.load(), 1);
  EXPECT_TRUE(runtime->running->load());
  EXPECT_FALSE(runtime->stop_requested->load());
  EXPECT_EQ(log.count("live coach runtime started"), 2u);
  ASSERT_TRUE(log.wait_for("live coach runtime stopped"));
  // The old loop's inactive status came before the new start's own.
  auto seen = statuses();
  auto inactive = std::find(seen.begin(), seen.end(), kInactive);
  ASSERT_NE(inactive, seen.end());
  EXPECT_NE(std::find(inactive, seen.end(), kActiveFull), seen.end());
}

TEST_F(Runtime, AStopOfAnIdleRuntimeAndThenAFreshStart) {
  stop_runtime(*runtime);
  EXPECT_FALSE(runtime->running->load());
  EXPECT_TRUE(runtime->stop_requested->load());
  ASSERT_TRUE(start(CoachMode::Text));
  EXPECT_FALSE(runtime->stop_requested->load());
  EXPECT_EQ(log.count("live coach runtime started"), 1u);
}

TEST_F(Runtime, AStartWhileTheLoopCannotFinishFails) {
  ASSERT_TRUE(start(CoachMode::Text));
  gate->close();
  gate->wait_until_held();  // the loop is now held inside a tick
  stop_runtime(*runtime);
  auto begun = std::chrono::steady_clock::now();
  Status s = start(CoachMode::Text);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "live coach ainda a parar — tente de novo");
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 50 * 5ms);
  EXPECT_TRUE(runtime->running->load());
  EXPECT_TRUE(runtime->stop_requested->load());
  gate->release();
  EXPECT_TRUE(wait_idle());
  EXPECT_TRUE(start(CoachMode::Text));
}

TEST_F(Runtime, TheRepeatedStatusComesEvenAfterAStop) {
  ASSERT_TRUE(start(CoachMode::Text));
  stop_runtime(*runtime);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(app->wait_for_event("live:status", 3));
  // The runtime's end joins its threads: nothing more can come after it.
  runtime->threads->end();
  auto seen = statuses();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], kActiveText);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kInactive), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), kActiveText), 2);
}

TEST_F(Runtime, EngineLockOnAFreshStartPutsTheFlagsBack) {
  EXPECT_THROW(runtime->engine->with([](LiveEngine&) { throw std::runtime_error("boom"); }), std::runtime_error);
  Status s = start(CoachMode::Text);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "engine lock");
  EXPECT_FALSE(runtime->running->load());
  EXPECT_FALSE(runtime->stop_requested->load());
  EXPECT_TRUE(statuses().empty());
  stop_runtime(*runtime);  // skips the failed engine silently
  runtime->engine->recover([](LiveEngine& e) { stop_engine(e); });
  EXPECT_TRUE(start(CoachMode::Text));
}

TEST_F(Runtime, ALoopThatFailsEndsCleanAndTheNextStartIsFresh) {
  game_running = true;
  ASSERT_TRUE(start(CoachMode::Text));
  // The loop is held inside a tick, short of the engine, so it is still running for the update.
  gate->close();
  gate->wait_until_held();
  // A hot update meeting the failed engine is skipped without an error; the loop then ends on it.
  EXPECT_THROW(runtime->engine->with([](LiveEngine&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(start(CoachMode::Full));
  EXPECT_TRUE(runtime->running->load());
  gate->release();
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(log.wait_for("live coach runtime stopped"));
  EXPECT_TRUE(log.contains("live coach loop terminou: engine lock")) << log.text();
  EXPECT_FALSE(runtime->engine->failed());
  EXPECT_FALSE(engine([](LiveEngine& e) { return e.active; }));
  auto seen = statuses();
  EXPECT_NE(std::find(seen.begin(), seen.end(), kInactive), seen.end());
  ASSERT_TRUE(start(CoachMode::Text));
  EXPECT_EQ(log.count("live coach runtime started"), 2u);
}

TEST_F(Runtime, TheLoopThreadHidesTheOverlayWhenItEnds) {
  ASSERT_TRUE(start(CoachMode::Text));
  app->drain_main();
  reveal_overlay(*app);
  app->drain_main();
  ASSERT_TRUE(app->headless_window("live-overlay")->visible);
  stop_runtime(*runtime);
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(log.wait_for("live coach runtime stopped"));
  app->drain_main();
  EXPECT_FALSE(app->headless_window("live-overlay")->visible);
}

// The App's end (its end hook) stops and joins the loop and cancels the repeat still waiting, so
// no thread of the coach outlives the App it holds.
TEST_F(Runtime, TheAppsEndStopsTheLoopAndCancelsTheRepeat) {
  runtime->timing.status_repeat_delay = 1h;  // only an end finishes this wait
  ASSERT_TRUE(start(CoachMode::Text));
  app.reset();
  EXPECT_FALSE(runtime->running->load());
  EXPECT_TRUE(runtime->threads->ended());
  EXPECT_EQ(log.count("live coach runtime stopped"), 1u);
}

TEST_F(Runtime, AnEndedRuntimeStartsNothing) {
  runtime->timing.status_repeat_delay = 1h;
  ASSERT_TRUE(start(CoachMode::Text));
  runtime->threads->end();  // as the runtime's end does
  EXPECT_FALSE(runtime->running->load());
  EXPECT_EQ(statuses(), (std::vector<std::string>{kActiveText, kInactive}));  // no repeat
  Status s = start(CoachMode::Text);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "live coach ended");
  EXPECT_FALSE(runtime->running->load());
  EXPECT_EQ(statuses().size(), 2u);
}

// A stop while the track's coaching pack is being downloaded: the download ends first (the pack
// is installed and its status sent), and only then does the loop end and report itself inactive.
TEST_F(Runtime, AStopDuringAPackDownloadLetsTheDownloadEndFirst) {
  kv::test::FakeService svc;
  auto state = std::make_shared<AppState>();
  AppSettings settings;
  settings.api_base_url = svc.base_url();
  state->replace_settings(settings);
  state->set_auth_session("tok-1", std::nullopt);
  app->manage(state);
  // The service holds its answer until the test lets it go.
  std::mutex m;
  std::condition_variable cv;
  bool arrived = false, let_go = false;
  svc.set_listener([&](const kv::test::RecordedRequest&) {
    std::unique_lock l(m);
    arrived = true;
    cv.notify_all();
    cv.wait(l, [&] { return let_go; });
  });
  svc.on("GET", "/api/client/v1/coaching-pack/test_ring",
         kv::test::Answer::json(200, test::test_pack_text("test_ring.object.json")));
  runtime->memory_source = [] {
    ams2::Ams2Snapshot snap;
    snap.track_location = "Test Ring";
    snap.current_lap = 1;
    return ams2::Ams2Pass{true, snap};
  };

  ASSERT_TRUE(start(CoachMode::Text));
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return arrived; });
  }
  stop_runtime(*runtime);
  EXPECT_TRUE(runtime->running->load());  // the loop waits for the download
  {
    std::lock_guard l(m);
    let_go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(log.wait_for("live coach runtime stopped"));

  EXPECT_EQ(svc.requests().size(), 1u);
  const std::string installed = R"({"active":true,"track_id":"test_ring","mode":"diagnostic"})";
  auto seen = statuses();
  auto at = std::find(seen.begin(), seen.end(), installed);
  ASSERT_NE(at, seen.end()) << ::testing::PrintToString(seen);
  EXPECT_NE(std::find(at, seen.end(), kInactive), seen.end()) << ::testing::PrintToString(seen);
  const std::string text = log.text();
  auto loaded = text.find("coaching pack carregado track_id=test_ring");
  ASSERT_NE(loaded, std::string::npos) << text;
  EXPECT_LT(loaded, text.find("live coach runtime stopped"));
  EXPECT_TRUE(engine([](LiveEngine& e) { return e.active_pack && e.active_pack->track_id == "test_ring"; }));
}

}  // namespace
}  // namespace kv::live
