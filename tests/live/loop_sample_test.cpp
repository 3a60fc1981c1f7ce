// From a shared-memory reading to the tick's sample, and where that sample puts the car on the track.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "live/loop_sample.hpp"
#include "live_fixtures.hpp"

namespace kv::live {
namespace {

// Non-finite inputs used to check how the sample builder clamps or keeps odd readings.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The track id is the location in lower case, with the variation left out. Speed is multiplied by
// 3.6, pedals by 100, and steering by 450 (-0.5 gives -225). A lateral reading of 12 is divided by
// 9.81. The longitudinal 8 is kept as it is.
TEST(LiveSampleFromSnapshot, FieldByField) {
  ams2::Ams2Snapshot s;
  s.track_location = "Interlagos";
  s.track_variation = "Interlagos_GP";
  s.current_lap = 4;
  s.lap_distance_m = 812.5f;
  s.speed_mps = 50.0f;
  s.brake = 0.25f;
  s.throttle = 0.5f;
  s.steering = -0.5f;
  s.g_lat_mps2 = 12.0f;
  s.g_long_mps2 = 8.0f;
  s.track_length_m = 4309.0f;
  s.lap_invalidated = true;
  s.gear = 4;
  LiveSample x = build_live_sample(s, 1234);
  EXPECT_EQ(x.track_id, "interlagos");
  EXPECT_EQ(x.t_ms, 1234u);
  EXPECT_EQ(x.lap, 4u);
  EXPECT_EQ(x.lap_distance_m, 812.5f);
  EXPECT_EQ(x.distance_m, 812.5f);
  EXPECT_EQ(x.speed_kph, 50.0f * 3.6f);
  EXPECT_EQ(x.brake_pct, 25.0f);
  EXPECT_EQ(x.throttle_pct, 50.0f);
  EXPECT_EQ(x.steering, -225.0f);
  EXPECT_EQ(x.g_lat, 12.0f / 9.81f);
  EXPECT_NEAR(x.g_lat, 1.22f, 0.005f);
  EXPECT_EQ(x.g_long, 8.0f);
  EXPECT_EQ(x.track_length_m, 4309.0f);
  EXPECT_TRUE(x.lap_invalid);
  EXPECT_EQ(x.gear, 4);
}

// Shows the limits one at a time. Negative or NaN distances become 0, but infinity passes through.
// Pedals are clamped to 0..100, while NaN stays NaN. g values up to 10 in size are kept, and
// larger ones are divided by 9.81. Gear is clamped to -1..10. A negative track length becomes 0.
// An empty location gives an empty track id.
TEST(LiveSampleFromSnapshot, LimitsAndOddValues) {
  struct Case {
    const char* what;
    void (*set)(ams2::Ams2Snapshot&);
    bool (*check)(const LiveSample&);
  };
  const Case cases[] = {
      {"negative distance", [](ams2::Ams2Snapshot& s) { s.lap_distance_m = -3; },
       [](const LiveSample& x) { return x.lap_distance_m == 0 && x.distance_m == 0; }},
      {"NaN distance", [](ams2::Ams2Snapshot& s) { s.lap_distance_m = kNaN; },
       [](const LiveSample& x) { return x.lap_distance_m == 0; }},
      {"infinite distance stays", [](ams2::Ams2Snapshot& s) { s.lap_distance_m = kInf; },
       [](const LiveSample& x) { return std::isinf(x.distance_m); }},
      {"brake 1.5", [](ams2::Ams2Snapshot& s) { s.brake = 1.5f; },
       [](const LiveSample& x) { return x.brake_pct == 100; }},
      {"throttle -0.2", [](ams2::Ams2Snapshot& s) { s.throttle = -0.2f; },
       [](const LiveSample& x) { return x.throttle_pct == 0; }},
      {"NaN brake stays NaN", [](ams2::Ams2Snapshot& s) { s.brake = kNaN; },
       [](const LiveSample& x) { return std::isnan(x.brake_pct); }},
      {"g exactly 10 kept", [](ams2::Ams2Snapshot& s) { s.g_long_mps2 = -10; },
       [](const LiveSample& x) { return x.g_long == -10; }},
      {"g -19.62 in g", [](ams2::Ams2Snapshot& s) { s.g_long_mps2 = -19.62f; },
       [](const LiveSample& x) { return x.g_long == -19.62f / 9.81f; }},
      {"gear 12", [](ams2::Ams2Snapshot& s) { s.gear = 12; }, [](const LiveSample& x) { return x.gear == 10; }},
      {"gear -3", [](ams2::Ams2Snapshot& s) { s.gear = -3; }, [](const LiveSample& x) { return x.gear == -1; }},
      {"negative track length", [](ams2::Ams2Snapshot& s) { s.track_length_m = -1; },
       [](const LiveSample& x) { return x.track_length_m == 0; }},
      {"no track", [](ams2::Ams2Snapshot&) {}, [](const LiveSample& x) { return x.track_id.empty(); }},
  };
  for (const auto& c : cases) {
    ams2::Ams2Snapshot s;
    c.set(s);
    EXPECT_TRUE(c.check(build_live_sample(s, 0))) << c.what;
  }
}

// Inside a corner's span the phase is Braking, and before it, in the approach window, the phase is
// Approach. At 280 m both Curva 1 and Overlap contain the car and Curva 1 wins. At 310 m only
// Overlap does. At 666.6 m two sectors touch and the first one wins. Past 1000 m no sector holds
// the car.
TEST(TrackPosition, CornersSectorsAndApproachWindows) {
  CoachingPack pack = test::test_ring();
  // Two overlapping corners (the first in the pack's order wins) and their approach windows.
  pack.corners.push_back({4, "Overlap", 250, 320, 0, 0});
  pack.corners.push_back({5, "Late", 380, 400, 0, 0});  // approach 300..380, behind Curva 2's 350..420
  struct Case {
    float d;
    std::optional<uint32_t> corner;
    CornerPhase phase;
    std::optional<std::string> sector;
  };
  const Case cases[] = {
      {0, std::nullopt, CornerPhase::Unknown, "S1"},
      {19.9f, std::nullopt, CornerPhase::Unknown, "S1"},
      {20, 1, CornerPhase::Approach, "S1"},  // approach_hint 0: 100 - 80
      {100, 1, CornerPhase::Braking, "S1"},
      {280, 1, CornerPhase::Braking, "S1"},  // inside Curva 1 and Overlap
      {310, 4, CornerPhase::Braking, "S1"},
      {340, 5, CornerPhase::Approach, "S2"},  // Late's window 300..380 comes first
      {390, 5, CornerPhase::Braking, "S2"},
      {405, 2, CornerPhase::Approach, "S2"},
      {560, 2, CornerPhase::Braking, "S2"},
      {600, std::nullopt, CornerPhase::Unknown, "S2"},
      {666.6f, 3, CornerPhase::Approach, "S2"},  // both S2 and S3 hold it: the first
      {1000, std::nullopt, CornerPhase::Unknown, "S3"},
      {1200, std::nullopt, CornerPhase::Unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    CornerPosition p = track_position(&pack, test::sample(0, c.d));
    EXPECT_EQ(p.corner ? std::optional(p.corner->first) : std::nullopt, c.corner) << c.d;
    EXPECT_EQ(p.phase, c.phase) << c.d;
    EXPECT_EQ(p.sector_id, c.sector) << c.d;
    EXPECT_EQ(p.distance, c.d);
  }
  // Without a pack there is no corner and no sector, and the phase is Unknown.
  CornerPosition none = track_position(nullptr, test::sample(0, 150));
  EXPECT_FALSE(none.corner);
  EXPECT_FALSE(none.sector_id);
  EXPECT_EQ(none.phase, CornerPhase::Unknown);
}

// With an approach hint of 0 or less, the trigger is 80 m before the corner start, floored at 0:
// 50 gives 0 and 350 gives 270. A positive hint is used as it stands.
TEST(TrackPosition, ApproachTriggers) {
  EXPECT_EQ(approach_trigger_m({1, "a", 50, 90, 0, 0}), 0.0f);
  EXPECT_EQ(approach_trigger_m({1, "a", 350, 400, 0, 300}), 300.0f);
  EXPECT_EQ(approach_trigger_m({1, "a", 350, 400, 0, -5}), 270.0f);
}

// Missing corner or sector fields are written as null. An infinite distance also becomes null,
// while 0 is written as 0.0.
TEST(TrackPosition, Payload) {
  CoachingPack pack = test::test_ring();
  EXPECT_EQ(position_payload(track_position(&pack, test::sample(0, 150.1f))).dump(),
            R"({"corner_id":1,"corner_name":"Curva 1","sector_id":"S1","distance_m":150.1})");
  EXPECT_EQ(position_payload(track_position(nullptr, test::sample(0, 0))).dump(),
            R"({"corner_id":null,"corner_name":null,"sector_id":null,"distance_m":0.0})");
  EXPECT_EQ(position_payload(track_position(&pack, test::sample(0, kInf))).dump(),
            R"({"corner_id":null,"corner_name":null,"sector_id":null,"distance_m":null})");
}

}  // namespace
}  // namespace kv::live
