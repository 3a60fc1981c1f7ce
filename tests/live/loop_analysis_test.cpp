// The lap step and the approach step on the test track: when a lap is analysed, what the coach
// remembers of it, and which approach hint a remembered corner earns.
#include <gtest/gtest.h>

#include "live/loop_analysis.hpp"
#include "live_fixtures.hpp"

namespace kv::live {
namespace {

// Builds a test-track sample for a chosen lap. A track length of 0 means none is known, so drive
// leaves the engine's last length as it was.
LiveSample at(uint64_t t, uint32_t lap, float d, bool invalid = false, float track_length = 0) {
  LiveSample s = test::sample(t, d);
  s.lap = lap;
  s.lap_invalid = invalid;
  s.track_length_m = track_length;
  return s;
}

// Feeds samples as the tick does (track length first, then the lap step).
void drive(LiveEngine& e, const std::vector<LiveSample>& samples, MessageSlot* last = nullptr) {
  for (const auto& s : samples) {
    MessageSlot slot;
    // Only a positive length overwrites the engine's, so a later sample without one keeps the
    // length already learned. Setting it before lap_step means the close check of the same tick
    // sees it.
    if (s.track_length_m > 0) e.lap.track_length_m = s.track_length_m;
    lap_step(e, s, slot);
    // Keeps the last non-empty message of the whole run, so an empty slot on a later sample does
    // not erase a message raised earlier.
    if (last && slot) *last = slot;
  }
}

// Swaps the reference drive's first entry for other figures. The analysis tests below show that
// this costs corner 1 at least 100 ms and earns it code H1.
std::vector<LiveSample> late_lap(uint64_t start, uint32_t lap) {
  auto d = test::reference_drive();
  d[0] = {175, 210, 240, 60};
  return test::drive_lap(d, start, lap);
}

// The first sample only records lap 5 and its distance. At 50 ms the distance drops from 10 to 8,
// yet the maximum stays 10. The 60 ms sample is not buffered but still raises the maximum to 30,
// so buffer size and maximum distance follow separate rules.
TEST(LapStep, FirstLapValueIsOnlyRecorded) {
  LiveEngine e;
  MessageSlot slot;
  lap_step(e, at(0, 5, 10), slot);
  EXPECT_EQ(e.lap.lap_id, 5u);
  EXPECT_EQ(e.lap.max_distance_m, 10.0f);
  EXPECT_EQ(e.buffer.size(), 1u);
  lap_step(e, at(50, 5, 8), slot);
  EXPECT_EQ(e.lap.max_distance_m, 10.0f);
  lap_step(e, at(60, 5, 30), slot);  // less than 50 ms after the last: not kept
  EXPECT_EQ(e.lap.max_distance_m, 30.0f);
  EXPECT_EQ(e.buffer.size(), 2u);
  EXPECT_FALSE(slot);
}

// A lap change closes cleanly only when the old lap reached at least 75 % of a known track length
// (2990 of 4000 fails, 3000 passes) and neither side is invalid; with no track length, any change
// closes. Whatever the outcome, the lap id and the maximum distance restart from the new lap's
// first sample.
TEST(LapStep, WhichLapChangesCloseCleanly) {
  struct Case {
    const char* what;
    float max_distance, track_length;
    bool invalid_before, invalid_after, closes;
  };
  const Case cases[] = {
      {"74.75 % of 4000 m", 2990, 4000, false, false, false},
      {"75 % of 4000 m", 3000, 4000, false, false, true},
      {"no track length", 10, 0, false, false, true},
      {"invalid before the change", 3900, 4000, true, false, false},
      {"invalid after the change", 3900, 4000, false, true, false},
  };
  for (const auto& c : cases) {
    LiveEngine e;
    drive(e,
          {at(0, 1, 0, c.invalid_before, c.track_length), at(50, 1, c.max_distance, c.invalid_before, c.track_length)});
    drive(e, {at(100, 2, 1, c.invalid_after, c.track_length)});
    // A clean close empties the buffer (here without a pack: nothing else); otherwise the new
    // lap's samples follow the old lap's.
    EXPECT_EQ(e.buffer.size(), c.closes ? 1u : 3u) << c.what;
    EXPECT_EQ(e.lap.lap_id, 2u) << c.what;
    EXPECT_EQ(e.lap.max_distance_m, 1.0f) << c.what;
    EXPECT_TRUE(e.session.corner_memory.empty()) << c.what;
  }
}

// Lap 1 is only closed and analysed when lap 2's first sample arrives, so the diagnostic shows up
// while lap 2 is being driven and still names lap 1. One late lap sets corner 1's repeat count to
// 1 and leaves corner 2's at 0. The history gets one time for each of the test track's three
// sectors.
TEST(LapStep, ACleanCloseWithAPackIsAnalysed) {
  LiveEngine e;
  e.active_pack = test::test_ring();
  MessageSlot message;
  drive(e, late_lap(0, 1), &message);
  EXPECT_FALSE(message);
  drive(e, test::drive_lap(test::reference_drive(), 40000, 2), &message);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->mode, MessageKind::Diagnostic);
  EXPECT_EQ(message->corner_id, 1u);
  EXPECT_EQ(message->lap_number, 1u);
  ASSERT_TRUE(e.session.corner_memory.count(1));
  EXPECT_EQ(e.session.corner_memory[1].code, "H1");
  EXPECT_GE(e.session.corner_memory[1].delta_ms, 100.0f);
  EXPECT_EQ(e.session.repeat_counts[1], 1u);
  EXPECT_EQ(e.session.repeat_counts[2], 0u);
  EXPECT_EQ(e.session.sector_history.size(), 3u);
}

// An invalid lap is neither analysed nor dropped: after lap 2's first sample, the buffer holds all
// of lap 1 plus that sample.
TEST(LapStep, AnInvalidLapStaysInTheBufferUntilALapClosesCleanly) {
  LiveEngine e;
  e.active_pack = test::test_ring();
  auto lap1 = late_lap(0, 1);
  for (auto& s : lap1) s.lap_invalid = true;
  drive(e, lap1);
  auto lap2 = test::drive_lap(test::reference_drive(), 40000, 2);
  drive(e, {lap2.front()});
  EXPECT_EQ(e.buffer.size(), lap1.size() + 1);
  EXPECT_TRUE(e.session.corner_memory.empty());
}

// Picks every step-th sample until n are gathered. The test shows that 19 samples are enough to
// update corner memory but too few for a diagnostic, while 20 produce one.
TEST(AnalyseClosedLap, NineteenSamplesUpdateTheMemoryButMakeNoDiagnostic) {
  auto lap = late_lap(0, 1);
  // Thinned to a few samples per corner, as a lap driven with a slow sample rate would be.
  for (size_t n : {19u, 20u}) {
    std::vector<LiveSample> thin;
    size_t step = lap.size() / n;
    for (size_t i = 0; thin.size() < n; i += step) thin.push_back(lap[i]);
    LiveEngine e;
    e.active_pack = test::test_ring();
    MessageSlot slot;
    analyse_closed_lap(e, thin, 1, slot);
    EXPECT_FALSE(e.session.corner_memory.empty()) << n;
    EXPECT_EQ(bool(slot), n == 20) << n;
  }
}

// The slot already holds the greeting, so the analysis leaves it as the Intro message. Corner
// memory is still written.
TEST(AnalyseClosedLap, ADiagnosticLostToTheGreetingIsNotMadeLater) {
  LiveEngine e;
  e.active_pack = test::test_ring();
  MessageSlot slot = intro_message("Ana", Locale::En);
  analyse_closed_lap(e, late_lap(0, 1), 1, slot);
  EXPECT_EQ(slot->mode, MessageKind::Intro);
  EXPECT_EQ(e.session.corner_memory[1].code, "H1");
}

// Laps 1, 2 and 4 are late and lap 3 follows the reference. Two late laps in a row bring corner
// 1's repeat count to 2, the clean lap 3 resets it to 0, and lap 4 brings it back to 1. S1 keeps
// only the last three of the four lap times.
TEST(AnalyseClosedLap, SectorHistoryKeepsTheLastThreeAndRepeatsCount) {
  LiveEngine e;
  e.active_pack = test::test_ring();
  std::vector<float> s1;
  for (uint32_t lap = 1; lap <= 4; ++lap) {
    MessageSlot slot;
    auto samples = lap == 3 ? test::drive_lap(test::reference_drive(), 0, lap) : late_lap(0, lap);
    analyse_closed_lap(e, samples, lap, slot);
    s1.push_back(e.session.sector_history["S1"].back());
    if (lap == 2) {
      EXPECT_EQ(e.session.repeat_counts[1], 2u);
    }
    if (lap == 3) {
      EXPECT_EQ(e.session.repeat_counts[1], 0u);
    }
  }
  EXPECT_EQ(e.session.sector_history["S1"], (std::vector<float>{s1[1], s1[2], s1[3]}));
  EXPECT_EQ(e.session.repeat_counts[1], 1u);
}

// With an empty object as the reference samples, there are no reference figures to compare
// against. Neither corner memory nor sector history gains anything.
TEST(AnalyseClosedLap, WithoutReferenceFiguresNothingIsRemembered) {
  LiveEngine e;
  e.active_pack = test::test_ring();
  e.active_pack->reference_lap.samples = nlohmann::json::object();
  MessageSlot slot;
  analyse_closed_lap(e, late_lap(0, 1), 1, slot);
  EXPECT_TRUE(e.session.corner_memory.empty());
  EXPECT_TRUE(e.session.sector_history.empty());
}

// The approach step for Curva 2 (approach_hint_m 350, s_start_m 420: hints from 330 m).
struct Approach {
  LiveEngine e;
  Approach() {
    e.active = true;
    e.active_pack = test::test_ring();
    e.session.locale = Locale::En;
  }
  // Places the car on lap 2 by default and computes its position from the active pack, just as the
  // tick would. It then returns whatever the approach step put in the slot.
  MessageSlot at(uint64_t t, float d, uint32_t lap = 2) {
    LiveSample s = test::sample(t, d);
    s.lap = lap;
    MessageSlot slot;
    approach_step(e, s, track_position(&*e.active_pack, s), slot);
    return slot;
  }
};

// Each case starts from a fresh engine at 360 m, inside Curva 2's approach. The expected texts
// follow the rule order. H1 beats everything. A loss of 100 ms or more needs a repeat count of at
// least 2. Below that, the S2 history is tried and needs two or more entries with a mean of at
// least 0.5 s ({0.4, 0.5} averages 0.45 and fails). A gain of 200 ms earns H13, but 50 ms earns
// nothing.
TEST(ApproachStep, RulesInOrder) {
  struct Case {
    const char* what;
    std::optional<std::string_view> code;
    std::optional<float> delta;
    uint32_t repeats;
    std::vector<float> s2_history;
    std::optional<std::string> short_text;  // none: no hint
  };
  const Case cases[] = {
      {"H1 first, whatever else holds", "H1", -500, 3, {1, 1}, "Prepare to brake earlier"},
      {"repeat at 100 ms", "H2", 100, 2, {1, 1}, "You lost time again — focus on braking"},
      {"repeat needs 2 laps", std::nullopt, 150, 1, {}, std::nullopt},
      {"99 ms: weak sector instead", std::nullopt, 99, 2, {0.5f, 0.5f}, "S2 weak — keep the rhythm"},
      {"gain of 200 ms", "H13", -200, 0, {1, 1}, "Gained ~0.2 s — repeat it"},
      {"gain of 50 ms is nothing", std::nullopt, -50, 0, {}, std::nullopt},
      {"one sector delta is not enough", std::nullopt, std::nullopt, 0, {2}, std::nullopt},
      {"weak sector mean below 0.5 s", std::nullopt, std::nullopt, 0, {0.4f, 0.5f}, std::nullopt},
  };
  for (const auto& c : cases) {
    Approach a;
    // Corner memory is written only for cases with a delta, and the code may be empty.
    if (c.delta) a.e.session.corner_memory[2] = {c.code, *c.delta};
    a.e.session.repeat_counts[2] = c.repeats;
    if (!c.s2_history.empty()) a.e.session.sector_history["S2"] = c.s2_history;
    MessageSlot m = a.at(10000, 360);
    ASSERT_EQ(bool(m), bool(c.short_text)) << c.what;
    if (!m) continue;
    EXPECT_EQ(m->text_short, *c.short_text) << c.what;
    EXPECT_EQ(m->lap_number, 2u);
    // Any hint that is given stamps the clock and marks the corner as hinted. The spacing and
    // once-per-lap rules below depend on both.
    EXPECT_EQ(a.e.session.last_hint_ms, 10000u);
    EXPECT_TRUE(a.e.session.hinted_corners.count(2));
  }
}

// Hints need at least 8000 ms between them: 17999 is 7999 ms after the hint at 10000 and is
// refused, while 18000 passes.
TEST(ApproachStep, WindowSpacingAndOncePerLap) {
  Approach a;
  a.e.session.corner_memory[2] = {"H1", 300};
  EXPECT_FALSE(a.at(10000, 349.9f));  // Curva 2's approach phase begins at 350
  EXPECT_TRUE(a.at(10000, 350));
  EXPECT_FALSE(a.at(30000, 360));  // already hinted on this lap
  // Clearing hinted_corners stands in for a new lap, so only the spacing rule can refuse the next
  // hint.
  a.e.session.hinted_corners.clear();
  EXPECT_FALSE(a.at(17999, 360));  // 7999 ms after the last hint
  EXPECT_TRUE(a.at(18000, 360));
  a.e.session.hinted_corners.clear();
  a.e.session.last_hint_ms = 50000;  // a clock behind the last hint counts as no time at all
  EXPECT_FALSE(a.at(40000, 360));
}

TEST(ApproachStep, AWeakSectorIsAnnouncedOncePerLap) {
  Approach a;
  // Adds a second S2 corner. Once S2 has been announced at Curva 2, the new corner gets no hint on
  // the same lap and is not marked as hinted.
  a.e.active_pack->corners.push_back({6, "Curva 2b", 600, 650, 0, 0});  // approach 520..600, in S2
  a.e.session.sector_history["S2"] = {1, 1};
  ASSERT_TRUE(a.at(10000, 360));
  EXPECT_TRUE(a.e.session.announced_sectors.count("S2"));
  EXPECT_FALSE(a.at(20000, 580));  // another corner of S2 on the same lap: already announced
  EXPECT_FALSE(a.e.session.hinted_corners.count(6));
}

}  // namespace
}  // namespace kv::live
