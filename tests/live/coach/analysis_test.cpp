// The analysis pieces together, as the lap analysis uses them, on the test track.
#include <gtest/gtest.h>

#include "live/coach/compare.hpp"
#include "live/coach/findings.hpp"
#include "live/coach/messages.hpp"
#include "live/coach/sector.hpp"
#include "live/metrics.hpp"
#include "live_fixtures.hpp"

namespace kv::live {
namespace {

// Results of one lap's analysis: corner metrics for the lap and for the reference, the comparisons
// that compare_corner kept, and the one with the largest loss.
struct LapReport {
  std::vector<CornerMetrics> cur, ref;
  std::vector<CornerComparison> comparisons;
  std::optional<CornerComparison> worst;
};

// Metrics for the lap and for the pack's reference are computed first. The reference is then
// indexed by corner id, and each lap corner is compared against it, with corners that give no
// comparison skipped. worst_corner picks from what is left.
LapReport analyse(const CoachingPack& pack, const std::vector<LiveSample>& lap) {
  LapReport r;
  r.cur = lap_corner_metrics(pack.corners, lap);
  r.ref = reference_corner_metrics(pack.corners, pack);
  auto index = index_reference_corners(r.ref);
  for (const auto& c : r.cur)
    if (auto cmp = compare_corner(index, c)) r.comparisons.push_back(*cmp);
  r.worst = worst_corner(r.comparisons);
  return r;
}

TEST(LapAnalysis, ReferenceDrivingLosesNothing) {
  CoachingPack pack = test::test_ring();
  auto lap = test::drive_lap(test::reference_drive());
  LapReport r = analyse(pack, lap);
  ASSERT_EQ(r.cur.size(), 3u);
  EXPECT_TRUE(r.comparisons.empty());
  // cur[i] is checked against ref[i] by position.
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(corner_finding(r.cur[i], r.ref[i])) << r.cur[i].name;
  EXPECT_FALSE(sector_feedback(pack, lap, 1, Locale::En));
}

TEST(LapAnalysis, LateBrakingIntoASlowApexIsTheDiagnostic) {
  CoachingPack pack = test::test_ring();
  auto drive = test::reference_drive();
  drive[0] = {175, 210, 240, 60};  // Curva 1: braking 35 m later, much slower, later on the throttle
  LapReport r = analyse(pack, test::drive_lap(drive, 0, 3));
  ASSERT_TRUE(r.worst);
  EXPECT_EQ(r.worst->corner_id, 1u);
  EXPECT_GE(r.worst->loss_ms, 80.0f);
  auto finding = corner_finding(r.worst->current, r.worst->reference);
  ASSERT_TRUE(finding);
  EXPECT_EQ(finding->code, "H1");
  auto m = corner_diagnostic(*r.worst, finding, 3, Locale::En);
  // The lap number passed to corner_diagnostic comes back unchanged in the message.
  EXPECT_EQ(m.headline, "Curva 1");
  EXPECT_EQ(m.text_short.rfind("Brake earlier ~", 0), 0u) << m.text_short;
  EXPECT_EQ(m.text_tts, "At Curva 1, brake earlier.");
  EXPECT_EQ(m.lap_number, 3u);
}

TEST(LapAnalysis, SlowSectorWithoutCornerLoss) {
  CoachingPack pack = test::test_ring();
  auto lap = test::drive_lap(test::reference_drive());
  // Two seconds stopped on the straight of S2, outside every corner window.
  std::vector<LiveSample> slow;
  uint64_t shift = 0;
  for (auto s : lap) {
    // The first sample past 380 m triggers the stop. slow.back() needs an earlier sample already
    // in the lap, which holds because the lap starts below 380 m.
    if (shift == 0 && s.distance_m > 380) {
      for (int k = 1; k <= 40; ++k) {
        // Each stop copies the previous sample's position, 50 ms later and at zero speed. Forty of
        // them add 2000 ms, the shift then applied to every later sample.
        LiveSample stop = slow.back();
        stop.t_ms += 50;
        stop.speed_kph = 0;
        slow.push_back(stop);
      }
      shift = 2000;
    }
    s.t_ms += shift;
    slow.push_back(s);
  }
  LapReport r = analyse(pack, slow);
  // The stop lies outside every corner window, so no corner loses time, while sector 2 still
  // reports the loss.
  EXPECT_FALSE(r.worst);
  auto m = sector_feedback(pack, slow, 2, Locale::Es);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->headline, "S2");
  EXPECT_EQ(m->text_short.rfind("S2: +", 0), 0u) << m->text_short;
}

}  // namespace
}  // namespace kv::live
