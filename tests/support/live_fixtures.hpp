#pragma once
// Shared pieces of the live-coach tests: the synthetic 1 km test track and hand-made samples.
#include <cstdint>
#include <string>
#include <vector>

#include "live/buffer.hpp"
#include "live/coaching_pack.hpp"
#include "temp_home.hpp"

namespace kv::live::test {

// The text of tests/support/packs/<file>.
inline std::string test_pack_text(const std::string& file) {
  return kv::test::read_file(std::string(KV_LIVE_TEST_PACKS) + "/" + file);
}

inline CoachingPack test_ring() {
  auto pack = parse_coaching_pack(test_pack_text("test_ring.object.json"));
  if (!pack) throw std::runtime_error(pack.error().chain());
  return std::move(*pack);
}

inline LiveSample sample(uint64_t t_ms, float distance_m, float speed_kph = 100, float brake_pct = 0,
                         float throttle_pct = 0) {
  LiveSample s;
  s.track_id = "test_ring";
  s.t_ms = t_ms;
  s.lap = 1;
  s.lap_distance_m = distance_m;
  s.distance_m = distance_m;
  s.speed_kph = speed_kph;
  s.brake_pct = brake_pct;
  s.throttle_pct = throttle_pct;
  return s;
}

// How the synthetic driver takes one corner of the test track: a linear brake from 180 km/h
// down to the apex speed, a coast at the apex, then a linear pick-up over 150 m.
struct CornerDrive {
  float brake_start_m, apex_m, throttle_on_m, apex_kph;
};

// The reference lap's way round the test track (as make_test_track.py records it).
inline std::vector<CornerDrive> reference_drive() {
  return {{140, 210, 225, 90}, {450, 500, 515, 110}, {780, 840, 850, 80}};
}

// One lap of the 1 km test track sampled every 50 ms from `start_ms`, lap value `lap`.
inline std::vector<LiveSample> drive_lap(const std::vector<CornerDrive>& corners, uint64_t start_ms = 0,
                                         uint32_t lap = 1) {
  constexpr float kStraight = 180.0f;
  auto at = [&](float s, float& v, float& brake, float& throttle) {
    for (const auto& c : corners) {
      if (s >= c.brake_start_m && s < c.apex_m) {
        v = kStraight + (c.apex_kph - kStraight) * (s - c.brake_start_m) / (c.apex_m - c.brake_start_m);
        brake = s < c.apex_m - 10 ? 80.0f : 30.0f;
        throttle = 0;
        return;
      }
      if (s >= c.apex_m && s < c.throttle_on_m) {
        v = c.apex_kph, brake = 0, throttle = 20;
        return;
      }
      if (s >= c.throttle_on_m && s < c.throttle_on_m + 150) {
        v = c.apex_kph + (kStraight - c.apex_kph) * (s - c.throttle_on_m) / 150.0f, brake = 0, throttle = 100;
        return;
      }
    }
    v = kStraight, brake = 0, throttle = 100;
  };
  std::vector<LiveSample> out;
  float s = 0;
  for (uint64_t t = start_ms; s < 1000.0f; t += 50) {
    float v, brake, throttle;
    at(s, v, brake, throttle);
    LiveSample x = sample(t, s, v, brake, throttle);
    x.lap = lap;
    x.track_length_m = 1000.0f;
    out.push_back(x);
    s += v / 3.6f * 0.05f;
  }
  return out;
}

}  // namespace kv::live::test
