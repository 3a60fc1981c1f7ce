/*
 * Tests the coaching classification. corner_finding compares a lap's corner metrics with the
 * reference's and returns at most one finding: H1 (late braking), H2 (early braking) or H13 (late
 * throttle), with a severity from 1 to 100. compare_corner reports a corner that loses at least 80
 * ms against its reference. worst_corner picks the largest such loss. The table pins the
 * thresholds, tie rules and 32-bit float rounding. A 64-bit version of the same rules proves that
 * the float-marked cases do tell the two apart.
 */
#include "live/coach/findings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "live/coach/compare.hpp"

namespace kv::live {
namespace {

// Only the two distances vary per case; max_brake defaults to 60 and corner time to 3 s, and the
// name is "Curva <id>".
CornerMetrics metrics(std::optional<float> b2a, std::optional<float> a2t, float max_brake = 60, float time_s = 3,
                      uint32_t id = 1) {
  CornerMetrics m;
  m.name = "Curva " + std::to_string(id);
  m.corner_id = id;
  m.brake_to_apex_m = b2a;
  m.apex_to_throttle_m = a2t;
  m.max_brake = max_brake;
  m.corner_time_s = time_s;
  return m;
}

struct FindingCase {
  const char* what;
  CornerMetrics cur, ref;
  const char* code;  // nullptr: no finding
  int severity;
};

// Worked figures: braking 20 against 40 gives ratio 0.5, and (0.7-0.5)/0.7·100 = 28.6, so severity
// 28. 100 against 40 gives 2.5, and (2.5-1.4)/1.4·100 = 78.6, so 78. For throttle, the reference
// is floored at 25 m: 45/25 = 1.8 gives (1.8-1.3)/1.3·100 = 38.5, so 38, with a margin of 20 m. A
// 36 m throttle has only 11 m of margin and gives no finding. A max_brake of 20 in the reference
// allows H13, while 19.9 against 19 does not.
const FindingCase kCases[] = {
    {"late braking", metrics(20, {}), metrics(40, {}), "H1", 28},
    {"early braking", metrics(100, {}), metrics(40, {}), "H2", 78},
    {"early braking capped", metrics(200, {}), metrics(40, {}), "H2", 100},
    {"ratio 0.7 exactly", metrics(28, {}), metrics(40, {}), nullptr, 0},
    {"ratio 1.4 exactly", metrics(56, {}), metrics(40, {}), nullptr, 0},
    {"reference brake-to-apex 0", metrics(1, {}), metrics(0, {}), nullptr, 0},
    {"no driver brake-to-apex", metrics({}, {}), metrics(40, {}), nullptr, 0},
    {"excess below 1", metrics(27.9f, {}), metrics(40, {}), "H1", 1},
    {"late throttle", metrics(40, 45), metrics(40, 10), "H13", 38},
    {"late throttle, margin 11", metrics(40, 36), metrics(40, 10), nullptr, 0},
    {"late throttle, no braking in either lap", metrics(40, 45, 19.9f), metrics(40, 10, 19), nullptr, 0},
    {"late throttle, braking only in the reference", metrics(40, 45, 0), metrics(40, 10, 20), "H13", 38},
    {"late throttle, driver at 0.5 m", metrics(40, 0.5f), metrics(40, 0), nullptr, 0},
    {"late throttle, reference absent", metrics(40, 45), metrics(40, {}), nullptr, 0},
    {"late throttle above the floor", metrics(40, 80), metrics(40, 50), "H13", 23},
    {"H1 30 against H13 30: H13", metrics(19.5f, 42.375f), metrics(40, 10), "H13", 30},
    {"H1 31 against H13 30: H1", metrics(19.2f, 42.375f), metrics(40, 10), "H1", 31},
    {"H2 78 against H13 38: H2", metrics(100, 45), metrics(40, 10), "H2", 78},
    // Cases where the same figures in 64-bit arithmetic give another answer.
    {"f32: ratio rounds to 0.7 (f64 would find H1)", metrics(7.7f, {}), metrics(11, {}), nullptr, 0},
    {"f32: ratio rounds to 1.4 (f64 would find H2)", metrics(19.6f, {}), metrics(14, {}), nullptr, 0},
    {"f32: q rounds to 1.3 (f64 would find H13)", metrics(40, 65.026001f), metrics(40, 50.0200005f), nullptr, 0},
    {"f32: H1 excess 98.0 (f64 97.99...)", metrics(0.14f, {}), metrics(10, {}), "H1", 98},
    {"f32: H2 excess 5.0000038 (f64 4.99...)", metrics(58.8f, {}), metrics(40, {}), "H2", 5},
    {"f32: H2 excess 5.9999995 (f64 6.000001)", metrics(59.36f, {}), metrics(40, {}), "H2", 5},
    {"f32: H13 excess 14.000003 (f64 13.99...)", metrics(40, 37.05f), metrics(40, 10), "H13", 14},
};

TEST(CornerFinding, ThresholdsAndSeverities) {
  for (const auto& c : kCases) {
    // At 27.9 against 40 the ratio is 0.6975; its excess of 0.36 truncates to 0 and is raised to
    // the floor of 1.
    auto f = corner_finding(c.cur, c.ref);
    if (!c.code) {
      EXPECT_FALSE(f) << c.what << ": got " << (f ? f->code : "");
      continue;
    }
    ASSERT_TRUE(f) << c.what;
    EXPECT_EQ(f->code, c.code) << c.what;
    EXPECT_EQ(f->severity, c.severity) << c.what;
  }
}

// The same classification in 64-bit arithmetic, only to prove that the cases marked "f32:"
// above tell the two apart.
std::pair<std::string, int> finding_in_f64(const CornerMetrics& cur, const CornerMetrics& ref) {
  // The excess is clamped to 0–255, truncated to an integer, then clamped to 1–100. For example,
  // 0.36 becomes 0 and then 1.
  auto sev = [](double x) { return std::clamp(static_cast<int>(std::clamp(x, 0.0, 255.0)), 1, 100); };
  std::pair<std::string, int> braking, throttle;
  // Every f32 case sets both brake distances.
  double r = double(*cur.brake_to_apex_m) / double(*ref.brake_to_apex_m);
  if (r < 0.7) braking = {"H1", sev((0.7 - r) / 0.7 * 100.0)};
  else if (r > 1.4) braking = {"H2", sev((r - 1.4) / 1.4 * 100.0)};
  if (cur.apex_to_throttle_m && ref.apex_to_throttle_m) {
    // The reference throttle distance is floored at 25 m, so 10 m counts as 25.
    double a = *cur.apex_to_throttle_m, m = std::max(double(*ref.apex_to_throttle_m), 25.0), q = a / m;
    if (q > 1.3 && a - m >= 12.0) throttle = {"H13", sev((q - 1.3) / 1.3 * 100.0)};
  }
  // Throttle wins when its severity is equal or greater, as in the H13 30 against H1 30 case.
  return !throttle.first.empty() && throttle.second >= braking.second ? throttle : braking;
}

TEST(CornerFinding, ThirtyTwoBitCasesDifferInSixtyFourBits) {
  int checked = 0;
  for (const auto& c : kCases) {
    if (std::string_view(c.what).substr(0, 4) != "f32:") continue;
    auto f = corner_finding(c.cur, c.ref);
    std::pair<std::string, int> in_f32 = f ? std::pair<std::string, int>{std::string(f->code), f->severity}
                                           : std::pair<std::string, int>{};
    // Each f32 case must give a different code-and-severity pair in 64-bit arithmetic.
    EXPECT_NE(finding_in_f64(c.cur, c.ref), in_f32) << c.what;
    ++checked;
  }
  // Seven table cases carry the "f32:" tag.
  EXPECT_EQ(checked, 7);
}

TEST(CornerFinding, LabelsAndSeverityScale) {
  EXPECT_EQ(corner_finding(metrics(20, {}), metrics(40, {}))->label, "Freada tarde demais");
  EXPECT_EQ(corner_finding(metrics(100, {}), metrics(40, {}))->label, "Freada cedo demais");
  EXPECT_EQ(corner_finding(metrics(40, 45), metrics(40, 10))->label, "Retomada de aceleração tardia");
  struct {
    float x;
    int severity;
  } cases[] = {{-5, 1},     {0, 1},     {0.99f, 1}, {1, 1},       {1.99f, 1},        {2, 2},
               {99.9f, 99}, {100, 100}, {254, 100}, {1e30f, 100}, {std::nanf(""), 1}};
  // Negative input and NaN give 1. Fractions truncate, so 1.99 gives 1 and 99.9 gives 99. Anything
  // from 100 up is capped at 100.
  for (const auto& c : cases) EXPECT_EQ(severity_from_excess(c.x), c.severity) << c.x;
}

TEST(CompareCorner, LossOf80MsOrMore) {
  std::vector<CornerMetrics> ref = {metrics(40, 10, 60, 3.0f, 1), metrics(40, 10, 60, 2.5f, 2),
                                    metrics(40, 10, 60, 4.0f, 2), metrics(40, 10, 60, 0.01f, 9)};
  auto index = index_reference_corners(ref);
  // Four entries with three distinct ids; the second id-2 entry replaces the first.
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at(2)->corner_time_s, 4.0f);  // the later entry of a shared id

  auto c = compare_corner(index, metrics(20, 10, 60, 3.125f, 1));
  ASSERT_TRUE(c);
  // 3.125 s against the reference's 3.0 s is a 0.125 s, or 125 ms, loss.
  EXPECT_EQ(c->loss_ms, 125.0f);
  EXPECT_EQ(c->corner_id, 1u);
  EXPECT_EQ(c->name, "Curva 1");
  EXPECT_EQ(c->current.corner_time_s, 3.125f);
  EXPECT_EQ(c->reference.corner_time_s, 3.0f);
  // 3.0795 s against 3.0 s is 79.5 ms, just below the 80 ms threshold.
  EXPECT_FALSE(compare_corner(index, metrics(20, 10, 60, 3.0795f, 1)));  // 79.5 ms
  EXPECT_TRUE(compare_corner(index, metrics(20, 10, 60, 4.0801f, 2)));   // 80.1 ms
  EXPECT_FALSE(compare_corner(index, metrics(20, 10, 60, 9.0f, 7)));     // no reference
  // 0.0899999961 - 0.01 is 80 ms in 32-bit floats (64-bit: 79.999996, no comparison).
  auto tiny = compare_corner(index, metrics(20, 10, 60, 0.0899999961f, 9));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->loss_ms, 80.0f);
}

TEST(WorstCorner, LargestLossLaterWinsTies) {
  auto cmp = [](uint32_t id, float loss) {
    CornerComparison c;
    c.corner_id = id;
    c.loss_ms = loss;
    return c;
  };
  EXPECT_FALSE(worst_corner({}));
  std::vector<CornerComparison> list = {cmp(1, 120), cmp(2, 300), cmp(3, 90), cmp(4, 300), cmp(5, 200)};
  // Ids 2 and 4 tie at 300 ms and the later one, 4, wins.
  EXPECT_EQ(worst_corner(list)->corner_id, 4u);
  std::vector<CornerComparison> with_nan = {cmp(1, 120), cmp(2, std::nanf("")), cmp(3, 100)};
  // A NaN loss never wins, and comparisons continue past it, so 120 ms at id 1 remains the
  // largest.
  EXPECT_EQ(worst_corner(with_nan)->corner_id, 1u);
}

TEST(CornerPhase, Names) {
  EXPECT_EQ(corner_phase_name(CornerPhase::Unknown), "Unknown");
  EXPECT_EQ(corner_phase_name(CornerPhase::Approach), "Approach");
  EXPECT_EQ(corner_phase_name(CornerPhase::Braking), "Braking");
  EXPECT_EQ(corner_phase_name(CornerPhase::Apex), "Apex");
  EXPECT_EQ(corner_phase_name(CornerPhase::Exit), "Exit");
}

}  // namespace
}  // namespace kv::live
