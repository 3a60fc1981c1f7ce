#pragma once
// Shared pieces of the live-coach tests: the synthetic 1 km test track and hand-made samples.
#include <cstdint>
#include <string>

#include "live/buffer.hpp"
#include "live/coaching_pack.hpp"
#include "temp_home.hpp"

namespace kv::live::test {

// The text of tests/live/packs/<file>.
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

}  // namespace kv::live::test
