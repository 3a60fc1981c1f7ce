// The engine's operations and its cell: what each start, stop and language change keeps and resets.
#include <gtest/gtest.h>

#include <stdexcept>

#include "live/engine.hpp"
#include "live_fixtures.hpp"
#include "log_capture.hpp"

namespace kv::live {
namespace {

// An engine in the middle of a run: samples, a lap, memory, greeting progress, a pack.
LiveEngine engine_mid_run() {
  // Every field that a start, stop or locale change may touch gets a non-default value. The
  // engine, the session and the greeting hold differing locales (Es, It, It) so that tests can see
  // which copy each operation rewrites.
  LiveEngine e;
  e.active = true;
  e.output_mode = CoachMode::Text;
  e.driver_name = "Ana";
  e.active_pack = test::test_ring();
  // Ten samples 50 ms apart, each at a distance equal to its time.
  for (uint64_t t = 0; t < 500; t += 50) e.buffer.push(test::sample(t, float(t)));
  e.lap = {3, 420.0f, 1000.0f, true};
  e.session.corner_memory[1] = {"H1", 120.0f};
  e.session.repeat_counts[1] = 2;
  e.session.sector_history["S1"] = {0.1f, 0.2f};
  e.session.hinted_corners.insert(1);
  e.session.announced_sectors.insert("S1");
  e.session.last_hint_ms = 9000;
  e.session.hint_lap = 3;
  e.session.locale = Locale::It;
  // The greeting state is positional: last distance 410 m, 10 m counted forward, done, Italian.
  e.intro = {410.0f, 10.0f, true, Locale::It};
  e.locale = Locale::Es;
  return e;
}

TEST(Engine, InitialValues) {
  LiveEngine e;
  EXPECT_FALSE(e.active);
  EXPECT_EQ(e.output_mode, CoachMode::Off);
  EXPECT_EQ(e.locale, Locale::Pt);
  EXPECT_EQ(e.driver_name, "");
  EXPECT_FALSE(e.active_pack);
  EXPECT_TRUE(e.buffer.empty());
  EXPECT_EQ(e.buffer.max_samples(), 4000u);
  // reset_session gives the empty memory that a stop restores, with the locale at its default.
  SessionMemory s = reset_session();
  EXPECT_EQ(s.hint_lap, 0u);
  EXPECT_EQ(s.last_hint_ms, 0u);
  EXPECT_EQ(s.locale, Locale::Pt);
  EXPECT_TRUE(s.corner_memory.empty() && s.repeat_counts.empty() && s.sector_history.empty() &&
              s.hinted_corners.empty() && s.announced_sectors.empty());
}

TEST(Engine, DriverNameIsTrimmedOfUnicodeWhiteSpace) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // A no-break space and an em space are trimmed like ASCII whitespace, and a blank name replaces
  // the old one with an empty string.
  for (const Case& c :
       {Case{"  Ana  ", "Ana"}, Case{"\u00a0\u2003Rui Costa\t", "Rui Costa"}, Case{"   ", ""}, Case{"", ""}}) {
    LiveEngine e;
    e.driver_name = "old";
    set_driver_name(e, c.given);
    EXPECT_EQ(e.driver_name, c.stored) << c.given;
  }
}

TEST(Engine, StartOnAnActiveEngineKeepsTheGreetingProgress) {
  kv::test::LogCapture log;
  LiveEngine e = engine_mid_run();
  // done is cleared so the test can tell whether the greeting progress was kept or restarted.
  e.intro.done = false;
  // Starting an active engine changes only the output mode; the buffer, the session and the
  // greeting progress stay as they were.
  start_engine(e, CoachMode::Full);
  EXPECT_EQ(e.output_mode, CoachMode::Full);
  EXPECT_EQ(e.intro.forward_m, 10.0f);
  EXPECT_EQ(e.intro.last_distance_m, 410.0f);
  EXPECT_EQ(e.buffer.size(), 10u);
  EXPECT_EQ(e.session.hint_lap, 3u);
  EXPECT_TRUE(log.contains("live coach engine started output_mode=Full")) << log.text();
}

TEST(Engine, StartOnAnInactiveEngineRestartsTheGreeting) {
  LiveEngine e = engine_mid_run();
  e.active = false;
  start_engine(e, CoachMode::Text);
  EXPECT_TRUE(e.active);
  EXPECT_EQ(e.intro.forward_m, 0.0f);
  // last_distance_m is optional and comes back empty, so the next sample starts the greeting count
  // afresh.
  EXPECT_FALSE(e.intro.last_distance_m);
  EXPECT_FALSE(e.intro.done);
}

TEST(Engine, StopForgetsTheRunButKeepsNamePackAndLocale) {
  kv::test::LogCapture log;
  LiveEngine e = engine_mid_run();
  stop_engine(e);
  EXPECT_FALSE(e.active);
  EXPECT_EQ(e.output_mode, CoachMode::Off);
  EXPECT_TRUE(e.buffer.empty());
  // The buffer's last push time is cleared as well as its samples.
  EXPECT_FALSE(e.buffer.last_push_ms());
  EXPECT_EQ(e.lap.lap_id, 0u);
  EXPECT_EQ(e.lap.max_distance_m, 0.0f);
  EXPECT_EQ(e.lap.track_length_m, 0.0f);
  EXPECT_FALSE(e.lap.lap_invalid);
  EXPECT_TRUE(e.session.corner_memory.empty() && e.session.repeat_counts.empty() && e.session.sector_history.empty() &&
              e.session.hinted_corners.empty() && e.session.announced_sectors.empty());
  EXPECT_EQ(e.session.last_hint_ms, 0u);
  EXPECT_EQ(e.session.hint_lap, 0u);
  // The working copies of the language come back to the configured one.
  EXPECT_EQ(e.session.locale, Locale::Es);
  EXPECT_EQ(e.intro.locale, Locale::Es);
  EXPECT_FALSE(e.intro.done);
  EXPECT_EQ(e.intro.forward_m, 0.0f);
  EXPECT_EQ(e.driver_name, "Ana");
  EXPECT_TRUE(e.active_pack);
  EXPECT_TRUE(log.contains("live coach engine stopped")) << log.text();
}

TEST(Engine, LocaleIsSetInAllThreeCopies) {
  LiveEngine e = engine_mid_run();
  // The locale is written into the engine, the greeting state and the session together.
  set_engine_locale(e, Locale::En);
  EXPECT_EQ(e.locale, Locale::En);
  EXPECT_EQ(e.intro.locale, Locale::En);
  EXPECT_EQ(e.session.locale, Locale::En);
}

TEST(EngineCell, AFailedHolderLocksEveryoneOutUntilRecovered) {
  EngineCell cell;
  // with runs the callback on the held engine and returns true when it ran.
  EXPECT_TRUE(cell.with([](LiveEngine& e) { start_engine(e, CoachMode::Text); }));
  // The exception reaches the caller and marks the cell as failed.
  EXPECT_THROW(cell.with([](LiveEngine&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(cell.failed());
  bool ran = false;
  // While the cell is failed, with returns false and does not call the callback.
  EXPECT_FALSE(cell.with([&](LiveEngine&) { ran = true; }));
  EXPECT_FALSE(ran);
  // recover runs its callback on the engine and then clears the failure; stopping here means the
  // next holder finds the engine inactive.
  cell.recover([](LiveEngine& e) { stop_engine(e); });
  EXPECT_FALSE(cell.failed());
  EXPECT_TRUE(cell.with([&](LiveEngine& e) { ran = !e.active; }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kv::live
