/*
 * Runs Ams2Capture::step through scripted passes of snapshots and open failures on a fake clock,
 * and checks when a session is detected, how laps are cut, when a session is held or finished, and
 * what gets logged. Feed owns the capture and both clocks, and hands one Ams2Instant to each pass,
 * so sample times are multiples of 20 ms counted from detection. The later tests call
 * finalize_ams2_session and close_lap_marker directly on hand-built sessions to pin speed
 * rebuilding, gear cleaning and lap-marker rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ams2_test_support.hpp"
#include "log_capture.hpp"
#include "providers/sims/ams2/ams2_capture.hpp"

using namespace kv::ams2;
using namespace std::chrono;
using kv::test::ams2_line;

namespace {

// A fake clock: every pass is 20 ms after the one before.
struct Feed {
  Ams2Capture capture;
  // Starts well away from the clock's epoch, so a time taken before detection never goes negative.
  steady_clock::time_point mono{seconds(1000)};
  // A whole-second UTC start; DetectionMakesTheSessionKey overwrites it to show that the key drops
  // the milliseconds.
  kv::UtcTime utc = *kv::parse_rfc3339("2025-03-09T09:05:07Z");

  // The instant is taken before the clocks advance, so the first pass runs at mono 1000 s and the
  // fifth at 1000.080 s.
  std::optional<Ams2Session> pass(const Ams2Pass& p) {
    auto out = capture.step(p, Ams2Instant{mono, utc});
    mono += milliseconds(20);
    utc += milliseconds(20);
    return out;
  }
  std::optional<Ams2Session> snap(const Ams2Snapshot& s) { return pass(Ams2Pass{true, s}); }
  std::optional<Ams2Session> open_failure() { return pass(Ams2Pass{false, Ams2SmError::not_available()}); }
};

// Speed is distance / 10, so driving(1, 100) reports 10 m/s; game_state 2 is the driving state
// these tests use.
Ams2Snapshot driving(uint32_t lap, float distance, uint32_t game_state = 2) {
  Ams2Snapshot s;
  s.game_state = game_state;
  s.current_lap = lap;
  s.lap_distance_m = distance;
  s.track_location = "Interlagos";
  s.track_variation = "GP";
  s.car_name = "Formula Vee";
  s.build_version = 1234;
  s.track_length_m = 4309.0f;
  s.speed_mps = distance / 10.0f;
  s.gear = 3;
  return s;
}

// Game state 1 is what ends a detected session in these tests; it is ignored when no session
// exists.
Ams2Snapshot menu() {
  Ams2Snapshot s;
  s.game_state = 1;
  return s;
}

// Argument order is lap number, start index, end index (exclusive), the game's lap number, then
// the invalid flag.
Ams2LapMarker marker(uint32_t n, uint64_t start, uint64_t end, uint32_t source, bool invalid = false) {
  return Ams2LapMarker{n, start, end, source, invalid};
}

}  // namespace

TEST(Ams2Capture, WaitsForTheGameLoggingEvery120thFailure) {
  kv::test::LogCapture logs;
  Feed f;
  // 241 failures log at the 1st, 121st and 241st, so the counter restarts its period at each
  // logged failure.
  for (int i = 0; i < 241; ++i) EXPECT_FALSE(f.open_failure());
  EXPECT_FALSE(f.capture.session());
  EXPECT_EQ(f.capture.failed_opens(), 241u);
  EXPECT_EQ(logs.count(ams2_line("DEBUG", "AMS2: aguardando jogo / shared memory $pcars2$")), 3u);  // 1st, 121st, 241st

  // An opened object, even one that does not parse, starts the count again.
  f.pass(Ams2Pass{true, Ams2SmError::unexpected_version(13)});
  // Any opened object resets the count, so the next failure counts as the first and logs again.
  EXPECT_EQ(f.capture.failed_opens(), 0u);
  f.open_failure();
  EXPECT_EQ(logs.count(ams2_line("DEBUG", "AMS2: aguardando jogo / shared memory $pcars2$")), 4u);
}

TEST(Ams2Capture, ParseFailuresWarnOnEveryPass) {
  kv::test::LogCapture logs;
  Feed f;
  for (int i = 0; i < 2; ++i) {
    f.pass(Ams2Pass{true, Ams2SmError::unexpected_version(15)});
    f.pass(Ams2Pass{true, Ams2SmError::buffer_too_small()});
  }
  // Unlike open failures, parse errors are not throttled: two passes of each kind give two
  // warnings of each.
  EXPECT_EQ(logs.count(ams2_line("WARN", "AMS2: versão shared memory 15 != esperada — actualizar layout")), 2u);
  EXPECT_EQ(logs.count(ams2_line("WARN", "AMS2: parse sample: buffer AMS2 demasiado pequeno")), 2u);
  EXPECT_FALSE(f.capture.session());
}

TEST(Ams2Capture, DetectionMakesTheSessionKey) {
  struct Case {
    const char* variation;
    const char* key;
  } cases[] = {{"GP", "ams2_interlagos_gp_20250309_090507"}, {"", "ams2_interlagos_20250309_090507"}};
  for (auto& c : cases) {
    kv::test::LogCapture logs;
    Feed f;
    // A menu pass before any drive opens no session and returns nothing.
    EXPECT_FALSE(f.snap(menu()));
    EXPECT_FALSE(f.capture.session());
    // The .250 s fraction shows up in session_started_at but not in the key, which is cut to whole
    // seconds.
    f.utc = *kv::parse_rfc3339("2025-03-09T09:05:07.250Z");
    auto s = driving(1, 10);
    s.track_variation = c.variation;
    f.snap(s);
    ASSERT_TRUE(f.capture.session());
    const Ams2Session& session = *f.capture.session();
    // The track name is lower-cased and joined with the variation; an empty variation adds
    // nothing, so no double underscore appears.
    EXPECT_EQ(session.session_key, c.key);
    EXPECT_EQ(
        logs.count(ams2_line("INFO", std::string("AMS2: sessão detectada — ") + c.key + " (mBuildVersionNumber=1234)")),
        1u);
    EXPECT_TRUE(session.recording);
    EXPECT_EQ(session.session_started_at, "2025-03-09T09:05:07.250+00:00");
    EXPECT_EQ(session.car_name, "Formula Vee");
    EXPECT_EQ(session.game_build_number, 1234u);
    EXPECT_EQ(session.track_length_m, 4309.0f);
    ASSERT_EQ(session.samples.size(), 1u);
    // Detection records the detecting snapshot as the first sample, at time 0.
    EXPECT_EQ(session.samples[0].t_mono_ms, 0u);
  }
}

TEST(Ams2Capture, CutsLapsAndFinishesAtTheMenu) {
  Feed f;
  // Lap 4: three samples, the middle one invalid; paused (3) and replay (6) still record.
  f.snap(driving(4, 4000));
  // States 3 and 6 keep recording; the invalid flag on this middle sample marks the whole first
  // lap invalid.
  auto invalid = driving(4, 4100, 3);
  invalid.lap_invalidated = true;
  f.snap(invalid);
  f.snap(driving(4, 4200, 6));
  // The game's lap number changes: lap 5 opens at sample 3, valid.
  f.snap(driving(5, 10));
  f.snap(driving(5, 140));
  // 140 m -> 0 m is no new lap (140 is not above 150).
  f.snap(driving(5, 0));
  f.snap(driving(5, 4200));
  // 4,200 m -> 3 m with the same lap number is a new lap.
  f.snap(driving(5, 3));
  ASSERT_TRUE(f.capture.session());
  EXPECT_EQ(f.capture.session()->samples.size(), 8u);
  // Eight samples, one per 20 ms pass from detection, so the last is at 7 × 20 = 140 ms.
  EXPECT_EQ(f.capture.session()->samples[7].t_mono_ms, 140u);

  auto done = f.snap(menu());
  ASSERT_TRUE(done);
  EXPECT_FALSE(f.capture.session());
  EXPECT_EQ(done->lap_markers,
            (std::vector<Ams2LapMarker>{marker(1, 0, 3, 4, true), marker(2, 3, 7, 5), marker(3, 7, 8, 5)}));
  EXPECT_FALSE(done->recording);

  // The next entry is a new session with a new key.
  f.utc = *kv::parse_rfc3339("2025-03-09T09:10:00Z");
  // The previous session was returned at the menu, so this drive is detected afresh, with a new
  // key from the new UTC time and its clock back at 0.
  f.snap(driving(1, 10));
  ASSERT_TRUE(f.capture.session());
  EXPECT_EQ(f.capture.session()->session_key, "ams2_interlagos_gp_20250309_091000");
  EXPECT_EQ(f.capture.session()->samples[0].t_mono_ms, 0u);
}

TEST(Ams2Capture, InvalidFlagOnAFirstSampleMarksTheNextLap) {
  Feed f;
  f.snap(driving(1, 100));
  auto first_of_two = driving(2, 5);
  first_of_two.lap_invalidated = true;
  // The invalid flag arrives on the sample that opens lap 2, so it marks lap 2, not lap 1, which
  // it ends.
  f.snap(first_of_two);
  f.snap(driving(2, 50));
  auto done = f.snap(menu());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->lap_markers, (std::vector<Ams2LapMarker>{marker(1, 0, 1, 1), marker(2, 1, 3, 2, true)}));
}

TEST(Ams2Capture, HoldAndResumeKeepTheSession) {
  Feed f;
  f.snap(driving(1, 100));
  f.snap(driving(1, 200));
  std::string key = f.capture.session()->session_key;
  std::string first_start = *f.capture.session()->session_started_at;

  // Game state 7: recording stops and the lap closes; nothing is sampled while held.
  auto held = driving(1, 300, 7);
  // A held pass returns nothing; the first one closes lap 1 over samples [0, 2), and the second
  // adds no marker.
  EXPECT_FALSE(f.snap(held));
  EXPECT_FALSE(f.snap(held));
  ASSERT_TRUE(f.capture.session());
  EXPECT_FALSE(f.capture.session()->recording);
  EXPECT_EQ(f.capture.session()->samples.size(), 2u);
  EXPECT_EQ(f.capture.session()->lap_markers, (std::vector<Ams2LapMarker>{marker(1, 0, 2, 1)}));
  // The game closing meanwhile changes nothing.
  f.open_failure();
  EXPECT_TRUE(f.capture.session());

  // Back in the session: same key, a new start time, a new lap from the current sample count.
  f.snap(driving(1, 400));
  f.snap(driving(1, 500));
  ASSERT_TRUE(f.capture.session());
  EXPECT_EQ(f.capture.session()->session_key, key);
  EXPECT_TRUE(f.capture.session()->recording);
  EXPECT_NE(*f.capture.session()->session_started_at, first_start);
  // Passes run at 0, 20 (samples), 40, 60 (held), 80 (open failure), so the resumed sample lands
  // at 100 ms.
  EXPECT_EQ(f.capture.session()->samples[2].t_mono_ms, 100u);  // the clock runs on from detection

  auto done = f.snap(menu());
  ASSERT_TRUE(done);
  // The resumed lap starts at the sample count (2), not at 0, and keeps the game's lap number 1.
  EXPECT_EQ(done->lap_markers, (std::vector<Ams2LapMarker>{marker(1, 0, 2, 1), marker(2, 2, 4, 1)}));
}

// The object gone: the session waits through an absence shorter than the limit (whether recording
// or held), and is finished once the object has been away for the whole limit.
TEST(Ams2Capture, AGameGoneForTheLimitFinishesTheSession) {
  // The number of 20 ms passes that fill kGameGoneFinishAfter; limit_passes − 1 failures stay just
  // under the limit.
  const auto limit_passes = static_cast<int>(milliseconds(kGameGoneFinishAfter) / milliseconds(20));
  for (uint32_t last_state : {2u, 7u}) {
    kv::test::LogCapture logs;
    Feed f;
    f.snap(driving(1, 100));
    f.snap(driving(1, 200, last_state));
    // Away for just under the limit, then back: the same session goes on.
    for (int i = 0; i < limit_passes - 1; ++i) ASSERT_FALSE(f.open_failure()) << i;
    ASSERT_TRUE(f.capture.session());
    // Seeing the object again restarts the absence count, and in the held case this driving pass
    // also resumes recording.
    f.snap(driving(1, 300));
    const std::string key = f.capture.session()->session_key;
    // Away for good: finished at the pass that completes the limit, counted from the last sight.
    for (int i = 0; i < limit_passes - 1; ++i) ASSERT_FALSE(f.open_failure()) << i;
    auto done = f.open_failure();
    ASSERT_TRUE(done) << last_state;
    EXPECT_EQ(done->session_key, key);
    // A held snapshot is never sampled, so state 7 at 200 m leaves 2 samples (100 and 300) against
    // 3 for state 2.
    EXPECT_EQ(done->samples.size(), last_state == 2 ? 3u : 2u);
    EXPECT_FALSE(f.capture.session());
    EXPECT_EQ(logs.count(ams2_line("INFO", "AMS2: shared memory ausente há 60 s — sessão " + key + " finalizada")), 1u)
        << logs.text();
    // Nothing more to finish; the next entry is a new detection.
    EXPECT_FALSE(f.open_failure());
    f.snap(driving(1, 100));
    ASSERT_TRUE(f.capture.session());
    EXPECT_EQ(f.capture.session()->samples.size(), 1u);
  }
}

TEST(Ams2Capture, HeldSessionFinishesAtTheMenu) {
  Feed f;
  f.snap(driving(1, 100));
  // State 8 holds like state 7, so only the first sample is kept and lap 1 closes at 1.
  f.snap(driving(1, 120, 8));
  auto done = f.snap(menu());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->samples.size(), 1u);
  EXPECT_EQ(done->lap_markers, (std::vector<Ams2LapMarker>{marker(1, 0, 1, 1)}));
}

TEST(Ams2Capture, StopFinalizesTheRecording) {
  Feed f;
  // stop() without a session returns nothing; after a stop the session is gone, so a second stop
  // returns nothing too.
  EXPECT_FALSE(f.capture.stop());
  f.snap(driving(2, 100));
  f.snap(driving(2, 101));
  auto done = f.capture.stop();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->samples.size(), 2u);
  // stop() closes the open lap, here [0, 2) with the game's lap number 2.
  EXPECT_EQ(done->lap_markers, (std::vector<Ams2LapMarker>{marker(1, 0, 2, 2)}));
  EXPECT_FALSE(f.capture.session());
  EXPECT_FALSE(f.capture.stop());
}

TEST(Ams2Capture, ManifestMergeKeepsKnownValues) {
  Ams2Session s;
  auto full = driving(1, 0);
  update_ams2_manifest(s, full);
  Ams2Snapshot empty;
  // Empty strings and zero numbers in a snapshot do not overwrite values already in the session.
  update_ams2_manifest(s, empty);
  EXPECT_EQ(s.car_name, "Formula Vee");
  EXPECT_EQ(s.track_location, "Interlagos");
  EXPECT_EQ(s.track_variation, "GP");
  EXPECT_EQ(s.game_build_number, 1234u);
  EXPECT_EQ(s.track_length_m, 4309.0f);
  auto other = full;
  other.car_name = "Ultima GTR";
  // A negative track length is not taken; the 4309 m value stays, while the new car name replaces
  // the old one.
  other.track_length_m = -1;
  update_ams2_manifest(s, other);
  EXPECT_EQ(s.car_name, "Ultima GTR");
  EXPECT_EQ(s.track_length_m, 4309.0f);
}

TEST(Ams2Capture, SampleKeepsRpmOnlyAboveZero) {
  Feed f;
  auto s = driving(1, 10);
  // An rpm of 0 is stored as absent, and 6500 is kept as it is.
  s.rpm = 0;
  f.snap(s);
  s.rpm = 6500;
  f.snap(s);
  const auto& samples = f.capture.session()->samples;
  EXPECT_FALSE(samples[0].rpm);
  EXPECT_EQ(samples[1].rpm, 6500.0f);
}

namespace {
// Builds samples only; current_lap stays at its default, which is why finalize's single marker has
// game lap 0.
Ams2Session session_of(std::vector<std::tuple<uint64_t, float, float, int32_t>> rows) {
  Ams2Session s;
  for (auto [t, distance, speed, gear] : rows) {
    Ams2Sample sample;
    sample.t_mono_ms = t;
    sample.lap_distance_m = distance;
    sample.speed_mps = speed;
    sample.gear = gear;
    s.samples.push_back(sample);
  }
  return s;
}
std::vector<float> speeds(const Ams2Session& s) {
  std::vector<float> out;
  for (auto& x : s.samples) out.push_back(x.speed_mps);
  return out;
}
}  // namespace

TEST(Ams2Finalize, CleansGearsAndRebuildsAFrozenSpeed) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<std::tuple<uint64_t, float, float, int32_t>> rows;
    std::vector<float> speeds;
    std::vector<int32_t> gears;
  } cases[] = {
      {"single sample: gear cleaned, no rebuild", {{0, 10, 99, 11}}, {99}, {0}},
      {"not frozen: speeds stay", {{0, 0, 10, -2}, {20, 1, 10.5f, -1}}, {10, 10.5f}, {0, -1}},
      {"0.5 m in 20 ms is 25 m/s", {{0, 100, 3, 3}, {20, 100.5f, 3, 4}}, {3, 25}, {3, 4}},
      {"frozen within 0.01", {{0, 100, 3, 3}, {20, 100.5f, 3.005f, 3}}, {3, 25}, {3, 3}},
      {"a 60 m step keeps the old value", {{0, 0, 3, 3}, {20, 60, 3, 3}}, {3, 3}, {3, 3}},
      {"90 m/s keeps the old value", {{0, 0, 3, 3}, {20, 1.8f, 3, 3}}, {3, 3}, {3, 3}},
      {"below 0.5 m/s keeps the old value", {{0, 0, 3, 3}, {20, 0.005f, 3, 3}}, {3, 3}, {3, 3}},
      {"backwards keeps the old value", {{0, 10, 3, 3}, {20, 5, 3, 3}}, {3, 3}, {3, 3}},
      {"no time step counts as 20 ms", {{40, 0, 3, 3}, {40, 1, 3, 3}}, {3, 50}, {3, 3}},
      {"frozen above the cap is capped",
       {{0, 0, 95, 3}, {20, 0.2f, 95, 3}, {40, 0.4f, 95, 3}},
       {88, 10, 10},
       {3, 3, 3}},
      {"a NaN difference is not frozen", {{0, 0, kNaN, 3}, {20, 1, kNaN, 3}}, {kNaN, kNaN}, {3, 3}},
  };
  for (auto& c : cases) {
    auto done = finalize_ams2_session(session_of(c.rows));
    ASSERT_TRUE(done) << c.what;
    auto got = speeds(*done);
    ASSERT_EQ(got.size(), c.speeds.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.speeds[i])) EXPECT_TRUE(std::isnan(got[i])) << c.what;
      else EXPECT_FLOAT_EQ(got[i], c.speeds[i]) << c.what << " sample " << i;
    }
    for (size_t i = 0; i < c.gears.size(); ++i) EXPECT_EQ(done->samples[i].gear, c.gears[i]) << c.what;
    // Finalizing closes one lap over every sample, and its source is the last sample's
    // current_lap, which is 0 here.
    EXPECT_EQ(done->lap_markers, (std::vector<Ams2LapMarker>{marker(1, 0, c.rows.size(), 0)})) << c.what;
  }
  // An empty session finalizes to nothing.
  EXPECT_FALSE(finalize_ams2_session(Ams2Session{}));
}

TEST(Ams2Finalize, LapMarkerIsNotRepeated) {
  auto s = session_of({{0, 0, 1, 1}, {20, 1, 2, 1}});
  close_lap_marker(s, 2);
  // A second close with the same end adds nothing, and an end not past the lap's start (0) is
  // ignored.
  close_lap_marker(s, 2);  // the same lap again
  close_lap_marker(s, 0);  // not past the lap's start
  EXPECT_EQ(s.lap_markers, (std::vector<Ams2LapMarker>{marker(1, 0, 2, 0)}));
}
