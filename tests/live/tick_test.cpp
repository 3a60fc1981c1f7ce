// Ticks of the live loop on real POSIX shared memory written as the game would.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>

#include "fake_service.hpp"
#include "live/pack_cache.hpp"
#include "log_capture.hpp"
#include "loop_harness.hpp"
#include "shm_writer.hpp"
#include "state/app_state.hpp"

namespace kv::live {
namespace {

using kv::test::Ams2Block;
using kv::test::ShmWriter;

Ams2Block block(std::string_view location, uint32_t lap, float distance, float speed_mps = 40) {
  Ams2Block b;
  b.game_state(2).track_location(location).current_lap(lap).lap_distance(distance).track_length(1000).speed(speed_mps);
  return b;
}

// The harness reading a real object instead of its script.
struct ShmTicks : ::testing::Test {
  ShmTicks() : shm(ShmWriter::unique_name()) {
    h.deps.read_memory = [this] { return ams2::read_ams2_pass(shm.name()); };
    h.deps.now_ms = [this] { return clock_ms += 50; };
  }
  Status tick(const Ams2Block& b) {
    shm.write(b);
    return live_tick(h.deps, h.state, h.engine);
  }
  test::LoopHarness h;
  ShmWriter shm;
  uint64_t clock_ms = 0;
};

TEST(Ticks, TheClosedGameSendsAndLogsNothing) {
  kv::test::LogCapture log;
  test::LoopHarness h;
  h.deps.read_memory = [] { return ams2::read_ams2_pass(ShmWriter::unique_name()); };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(live_tick(h.deps, h.state, h.engine));
  EXPECT_TRUE(h.events.empty());
  EXPECT_FALSE(log.contains("live coach")) << log.text();
}

TEST_F(ShmTicks, AnUnexpectedLayoutIsLoggedEachTickWithoutEvents) {
  kv::test::LogCapture log;
  Ams2Block b = block("Test Ring", 1, 10);
  b.version(13);
  ASSERT_TRUE(tick(b));
  ASSERT_TRUE(tick(b));
  EXPECT_EQ(log.count("live coach sample: versão shared memory inesperada: 13"), 2u) << log.text();
  EXPECT_TRUE(h.events.empty());
}

TEST_F(ShmTicks, PositionsEveryTickAndThePackOfEachTrack) {
  kv::test::LogCapture log;
  test::cache_test_ring();
  ASSERT_TRUE(tick(block("Test Ring", 1, 150.5f)));  // inactive engine: position all the same
  ASSERT_TRUE(tick(block("Test Ring", 1, 150.5f)));  // nothing changed: sent again
  ASSERT_TRUE(tick(block("Nowhere", 1, 30)));        // no pack for it: the old pack goes on
  ASSERT_TRUE(tick(block("Nowhere", 1, 700)));
  std::vector<std::string> seen;
  for (const auto& r : h.events) seen.push_back(r.event + " " + r.payload.dump());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(live:status {"active":true,"track_id":"test_ring","mode":"diagnostic"})",
                      R"(live:position {"corner_id":1,"corner_name":"Curva 1","sector_id":"S1","distance_m":150.5})",
                      R"(live:position {"corner_id":1,"corner_name":"Curva 1","sector_id":"S1","distance_m":150.5})",
                      R"(live:position {"corner_id":1,"corner_name":"Curva 1","sector_id":"S1","distance_m":30.0})",
                      R"(live:position {"corner_id":3,"corner_name":"Curva 3","sector_id":"S3","distance_m":700.0})",
                  }));
  EXPECT_EQ(log.count("coaching pack não encontrado (cache nem API) track_slug=nowhere"), 1u);
  EXPECT_EQ(h.state.installed_track_id, "test_ring");
}

TEST_F(ShmTicks, APackWrittenDuringTheDriveIsInstalledAtTheNextTick) {
  ASSERT_TRUE(tick(block("Test Ring", 1, 10)));
  EXPECT_TRUE(h.payloads("live:status").empty());
  ASSERT_TRUE(cache_coaching_pack("test_ring", test::test_pack_text("test_ring.array.json")));
  ASSERT_TRUE(tick(block("Test Ring", 1, 30)));
  ASSERT_EQ(h.payloads("live:status").size(), 1u);
  EXPECT_EQ(h.payloads("live:position").back()["corner_id"], 1);
  // Installed once: the next ticks do not read the cache again.
  ASSERT_TRUE(cache_coaching_pack("test_ring", test::test_pack_text("test_ring.object.json")));
  ASSERT_TRUE(tick(block("Test Ring", 1, 32)));
  EXPECT_EQ(h.payloads("live:status").size(), 1u);
}

// Counts the opens of the files of one folder, as the kernel reports them.
class OpenCounter {
 public:
  explicit OpenCounter(const std::filesystem::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), wd_(inotify_add_watch(fd_, folder.c_str(), IN_OPEN)) {}
  ~OpenCounter() { ::close(fd_); }
  bool watching() const { return fd_ >= 0 && wd_ >= 0; }
  // The opens of `name` reported since the last call.
  size_t opens_of(const std::string& name) {
    size_t count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len && name == event->name) ++count;
        p += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  int fd_;
  int wd_;
};

// The coach driving a track the service has no pack for, signed in, with a broken file in the
// cache under the track's id: one request, one warning over 10 s of ticks, the broken file read
// once; back in the menu (no track) nothing is asked or warned; a pack cached meanwhile is still
// taken at the next tick.
TEST_F(ShmTicks, ACoachRunOnATrackWithoutAPackWarnsOnceAndAsksNothingInTheMenu) {
  kv::test::FakeService svc;
  svc.on("GET", "/api/client/v1/coaching-pack/test_ring", kv::test::Answer::json(404, R"({"detail":"Not found"})"));
  auto state = std::make_shared<AppState>();
  h.app->manage(state);
  AppSettings settings;
  settings.api_base_url = svc.base_url() + "/";
  state->replace_settings(settings);
  state->set_auth_session("tok-1", std::nullopt);
  kv::test::LogCapture log;
  kv::test::write_file(*pack_cache_dir() / "test_ring.v1.json", "{broken");
  OpenCounter opens(*pack_cache_dir());
  ASSERT_TRUE(opens.watching());
  h.start(CoachMode::Text, "Rui", Locale::Pt);

  const std::string warning = "coaching pack não encontrado (cache nem API) track_slug=";
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(tick(block("Test Ring", 1, 10.0f + 2.0f * float(i))));
  EXPECT_EQ(log.count(warning + "test_ring"), 1u) << log.text();
  EXPECT_EQ(opens.opens_of("test_ring.v1.json"), 1u);
  ASSERT_EQ(svc.requests().size(), 1u);

  Ams2Block menu;
  menu.game_state(1);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(tick(menu));
  EXPECT_EQ(log.count(warning), 1u) << log.text();
  EXPECT_EQ(svc.requests().size(), 1u) << svc.requests().back().path;
  EXPECT_TRUE(h.payloads("live:status").empty());

  ASSERT_TRUE(tick(block("Test Ring", 2, 10)));
  ASSERT_TRUE(cache_coaching_pack("test_ring", test::test_pack_text("test_ring.object.json")));
  ASSERT_TRUE(tick(block("Test Ring", 2, 12)));
  EXPECT_EQ(h.payloads("live:status").size(), 1u);
  EXPECT_EQ(h.state.installed_track_id, "test_ring");
  EXPECT_EQ(log.count(warning), 1u);
  EXPECT_EQ(svc.requests().size(), 1u);
}

TEST_F(ShmTicks, TheGreetingRevealsTheOverlayAndGoesToSpeech) {
  h.start(CoachMode::Full, "Rui", Locale::It);
  for (float d : {0.0f, 5.0f, 10.0f}) ASSERT_TRUE(tick(block("Test Ring", 1, d)));
  EXPECT_TRUE(h.payloads("live:hint").empty());
  Ams2Block braking = block("Test Ring", 1, 15);
  braking.brake(0.9f);
  ASSERT_TRUE(tick(braking));
  auto hints = h.payloads("live:hint");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0]["text_short"], "Rui, sono qui per aiutarti.");
  EXPECT_EQ(h.hint_after_reveal, std::vector<bool>{true});
  ASSERT_EQ(h.spoken.size(), 1u);
  EXPECT_EQ(h.spoken[0].mode, CoachMode::Full);
  EXPECT_FLOAT_EQ(h.spoken[0].brake_pct, 90.0f);
}

// Where no page takes "live:position" it is not sent at all; everything else of the tick stays:
// the status, the hint with its reveal, the speech and the DEBUG line of every tick.
TEST_F(ShmTicks, AnUntakenPositionIsNotSentAndTheRestOfTheTickStays) {
  kv::test::LogCapture log;
  test::cache_test_ring();
  std::vector<std::string> asked;
  h.deps.event_taken = [&](const std::string& event) {
    asked.push_back(event);
    return event != "live:position";
  };
  h.start(CoachMode::Full, "Rui", Locale::It);
  for (float d : {0.0f, 5.0f, 10.0f}) ASSERT_TRUE(tick(block("Test Ring", 1, d)));
  Ams2Block braking = block("Test Ring", 1, 15);
  braking.brake(0.9f);
  ASSERT_TRUE(tick(braking));
  EXPECT_TRUE(h.payloads("live:position").empty());
  EXPECT_EQ(asked, std::vector<std::string>(4, "live:position"));
  EXPECT_EQ(h.payloads("live:status").size(), 1u);
  ASSERT_EQ(h.payloads("live:hint").size(), 1u);
  EXPECT_EQ(h.hint_after_reveal, std::vector<bool>{true});
  EXPECT_EQ(h.spoken.size(), 1u);
  EXPECT_EQ(log.count("live position corner="), 4u) << log.text();

  h.deps.event_taken = [](const std::string&) { return true; };
  ASSERT_TRUE(tick(block("Test Ring", 1, 20)));
  EXPECT_EQ(h.payloads("live:position").size(), 1u);
}

TEST_F(ShmTicks, AFailedEngineEndsTheLoopWithTheEngineLockError) {
  EXPECT_THROW(h.engine.with([](LiveEngine&) { throw std::runtime_error("boom"); }), std::runtime_error);
  Status s = tick(block("Test Ring", 1, 10));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().chain(), "engine lock");
}

TEST(RunLiveLoop, AStopSetBeforeTheStartReadsNothing) {
  test::LoopHarness h;
  int reads = 0;
  h.deps.read_memory = [&] {
    ++reads;
    return ams2::Ams2Pass{};
  };
  std::atomic<bool> stop{true};
  EXPECT_TRUE(run_live_loop(h.deps, h.engine, stop, std::chrono::milliseconds(1)));
  EXPECT_EQ(reads, 0);
}

TEST(RunLiveLoop, TheStopIsSeenAfterTheTick) {
  test::LoopHarness h;
  std::atomic<bool> stop{false};
  int reads = 0;
  h.deps.read_memory = [&] {
    if (++reads == 3) stop = true;
    return ams2::Ams2Pass{};
  };
  EXPECT_TRUE(run_live_loop(h.deps, h.engine, stop, std::chrono::milliseconds(1)));
  EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace kv::live
