#include "live/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "live_fixtures.hpp"

namespace kv::live {
namespace {

using test::sample;

const CoachingCorner kCorner{5, "Curva 5", 100.0f, 200.0f, 0.0f, 0.0f};

// Rows of (t_ms, distance, speed, brake, throttle).
std::vector<LiveSample> lap(std::initializer_list<std::array<float, 5>> rows) {
  std::vector<LiveSample> out;
  for (const auto& r : rows) out.push_back(sample(static_cast<uint64_t>(r[0]), r[1], r[2], r[3], r[4]));
  return out;
}

TEST(CornerMetricsFromSamples, MeasuresBrakeApexAndThrottle) {
  auto s = lap({{0, 90, 200, 0, 100},     // before the window
                {1000, 100, 200, 10, 0},  // window starts; brake below 15
                {1200, 120, 180, 15, 0},  // brake point (exactly 15)
                {1400, 150, 90, 60, 0},   // apex (first of the two slowest)
                {1600, 160, 90, 0, 40},
                {1800, 175, 110, 0, 50},   // throttle point
                {2000, 200, 150, 0, 100},  // window end, included
                {2200, 210, 170, 0, 100}});
  auto m = corner_metrics_from_samples(s, kCorner);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "Curva 5");
  EXPECT_EQ(m->corner_id, 5u);
  EXPECT_EQ(m->corner_time_s, 1.0f);
  EXPECT_EQ(m->min_speed, 90.0f);
  EXPECT_EQ(m->max_brake, 60.0f);
  EXPECT_EQ(m->brake_to_apex_m, 30.0f);
  EXPECT_EQ(m->apex_to_throttle_m, 25.0f);
}

TEST(CornerMetricsFromSamples, EdgeRules) {
  // Two samples in the window: none; three: figures.
  EXPECT_FALSE(corner_metrics_from_samples(lap({{0, 100, 100, 50, 0}, {50, 150, 90, 50, 0}}), kCorner));
  EXPECT_TRUE(
      corner_metrics_from_samples(lap({{0, 100, 100, 50, 0}, {50, 150, 90, 50, 0}, {100, 160, 95, 0, 0}}), kCorner));
  // The brake never reaches 15 %: no figures at all.
  EXPECT_FALSE(
      corner_metrics_from_samples(lap({{0, 100, 100, 14.9f, 0}, {50, 150, 90, 14, 0}, {100, 160, 95, 0, 0}}), kCorner));
  // Brake point after the apex: 0; throttle at exactly 50 on the apex: 0 and present; a
  // throttle of 50 before the apex does not count.
  auto m = corner_metrics_from_samples(
      lap({{0, 100, 120, 0, 80}, {50, 120, 80, 0, 50}, {100, 130, 90, 30, 10}, {150, 140, 95, 0, 10}}), kCorner);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->brake_to_apex_m, 0.0f);
  EXPECT_EQ(m->apex_to_throttle_m, 0.0f);
  auto n = corner_metrics_from_samples(
      lap({{0, 100, 120, 20, 80}, {50, 120, 80, 0, 49}, {100, 130, 90, 0, 49.9f}, {150, 140, 95, 0, 10}}), kCorner);
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->apex_to_throttle_m);
  EXPECT_EQ(n->brake_to_apex_m, 20.0f);
  // A window in two places (a spin): the time spans from the first to the last; a later clock
  // reading before an earlier one counts as 0; NaN distances and speeds stay outside.
  auto spin = corner_metrics_from_samples(lap({{0, 110, 100, 20, 0},
                                               {50, 250, 100, 0, 0},
                                               {100, std::nanf(""), 10, 0, 0},
                                               {150, 120, std::nanf(""), 0, 0},
                                               {3050, 130, 70, 0, 100}}),
                                          kCorner);
  ASSERT_TRUE(spin);
  EXPECT_EQ(spin->corner_time_s, 3.05f);
  EXPECT_EQ(spin->min_speed, 70.0f);
  auto backwards = corner_metrics_from_samples(
      lap({{500, 110, 100, 20, 0}, {400, 120, 90, 0, 0}, {300, 130, 95, 0, 0}}), kCorner);
  ASSERT_TRUE(backwards);
  EXPECT_EQ(backwards->corner_time_s, 0.0f);
}

nlohmann::json channels(std::vector<float> d, std::vector<float> v, std::vector<float> b, std::vector<float> t) {
  return {{"distance_m", d}, {"speed_kph", v}, {"brake_pct", b}, {"throttle_pct", t}};
}

CoachingPack pack_of(nlohmann::json samples, uint32_t rate) {
  CoachingPack p;
  p.corners = {kCorner};
  p.reference_lap.sample_rate_hz = rate;
  p.reference_lap.samples = std::move(samples);
  return p;
}

TEST(CornerMetricsFromChannels, CountsSamplesForTime) {
  std::vector<float> d, v, b, t;
  for (int i = 0; i < 30; ++i) {
    d.push_back(100.0f + i * 3.0f);
    v.push_back(i == 10 || i == 12 ? 80.0f : 150.0f - i);
    b.push_back(i >= 2 && i < 10 ? 70.0f : 0.0f);
    t.push_back(i >= 15 ? 100.0f : 0.0f);
  }
  auto m = corner_metrics_from_channels(pack_of(channels(d, v, b, t), 10), kCorner);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->corner_time_s, 3.0f);
  EXPECT_EQ(m->min_speed, 80.0f);
  EXPECT_EQ(m->max_brake, 70.0f);
  EXPECT_EQ(m->brake_to_apex_m, 24.0f);     // index 2 (106 m) to index 10 (130 m)
  EXPECT_EQ(m->apex_to_throttle_m, 15.0f);  // index 10 to index 15 (145 m)
  EXPECT_EQ(corner_metrics_from_channels(pack_of(channels(d, v, b, t), 0), kCorner)->corner_time_s, 30.0f);

  // A speed channel one value short: no figures for any corner.
  auto short_v = v;
  short_v.pop_back();
  EXPECT_FALSE(corner_metrics_from_channels(pack_of(channels(d, short_v, b, t), 10), kCorner));
  // A brake channel that ends before the braking: indices beyond it count as 0 and cannot brake.
  EXPECT_FALSE(corner_metrics_from_channels(pack_of(channels(d, v, {0, 0}, t), 10), kCorner));
  auto late = corner_metrics_from_channels(pack_of(channels(d, v, {0, 0, 0, 90}, t), 10), kCorner);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->max_brake, 90.0f);
  EXPECT_EQ(late->brake_to_apex_m, 21.0f);
  // No distance channel, or samples that are not an object.
  EXPECT_FALSE(corner_metrics_from_channels(pack_of(nlohmann::json::object(), 10), kCorner));
  EXPECT_FALSE(corner_metrics_from_channels(pack_of(nlohmann::json::array({1, 2}), 10), kCorner));
}

TEST(ReadChannel, SkipsNonNumbersAndRoundsThroDouble) {
  nlohmann::json s = {{"c", {1, nullptr, -2, 0.1, "x", 16777217u, true}}, {"n", 5}};
  EXPECT_EQ(read_channel_f32(s, "c"), (std::vector<float>{1.0f, -2.0f, 0.1f, 16777216.0f}));
  EXPECT_TRUE(read_channel_f32(s, "n").empty());
  EXPECT_TRUE(read_channel_f32(s, "missing").empty());
  EXPECT_TRUE(read_channel_f32(nullptr, "c").empty());
  // 2^53 + 1 becomes 2^53 as a double before it becomes a float.
  nlohmann::json big = {{"c", {9007199254740993ull}}};
  EXPECT_EQ(read_channel_f32(big, "c"), (std::vector<float>{9007199254740992.0f}));
}

TEST(SectorTimes, OfTheLapAndTheReference) {
  std::vector<CoachingSector> sectors = {{"S1", 0, 100}, {"S2", 100, 200}, {"S3", 300, 250}, {"S4", 400, 500}};
  auto s = lap({{0, 0, 0, 0, 0}, {400, 50, 0, 0, 0}, {950, 100, 0, 0, 0}, {1500, 150, 0, 0, 0}, {2000, 450, 0, 0, 0}});
  // The window takes the larger of the two distances.
  s[4].distance_m = 0;
  auto t = lap_sector_times(s, sectors);
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(t.at("S1"), 0.95f);
  EXPECT_EQ(t.at("S2"), 0.55f);  // 950 -> 1500
  EXPECT_FALSE(t.count("S3"));   // start beyond end
  EXPECT_FALSE(t.count("S4"));   // one sample only

  CoachingPack p;
  p.sectors = sectors;
  p.reference_lap.sample_rate_hz = 4;
  p.reference_lap.samples = {{"distance_m", {0, 30, 60, 90, 100, 130, 450}}};
  auto r = reference_sector_times(p);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r.at("S1"), 1.25f);  // 5 values / 4 Hz
  EXPECT_EQ(r.at("S2"), 0.5f);   // 100 and 130
  p.reference_lap.samples = {{"speed_kph", {1, 2}}};
  EXPECT_TRUE(reference_sector_times(p).empty());
}

TEST(Metrics, TestTrackReferenceHasFiguresForEveryCorner) {
  CoachingPack pack = test::test_ring();
  auto ref = reference_corner_metrics(pack.corners, pack);
  ASSERT_EQ(ref.size(), 3u);
  for (const auto& m : ref) {
    EXPECT_GT(*m.brake_to_apex_m, 40.0f) << m.name;
    EXPECT_TRUE(m.apex_to_throttle_m) << m.name;
    EXPECT_EQ(m.max_brake, 80.0f);
  }
  EXPECT_EQ(ref[2].min_speed, 80.0f);
  EXPECT_EQ(reference_sector_times(pack).size(), 3u);
}

}  // namespace
}  // namespace kv::live
