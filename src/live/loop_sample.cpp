/*
 * Turns one shared-memory snapshot into a LiveSample, converting its units: m/s to km/h, pedal
 * fractions to percent, and large accelerations to g. It also places a distance against the pack's
 * corners and sectors, for the position event and the approach step.
 */
#include "live/loop_sample.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "track/track_id.hpp"
#include "support/wake_path.hpp"

namespace kv::live {
namespace {
constexpr float kMpsToKph = 3.6f;
constexpr float kSteeringScale = 450.0f;
constexpr float kStandardGravity = 9.81f;
// An acceleration above this magnitude is in m/s² and is turned into g; a smaller one is kept.
constexpr float kAccelInMetresAbove = 10.0f;

// NaN and negative values become 0.
float non_negative(float v) { return (std::isnan(v) || v < 0.0f) ? 0.0f : v; }
// A NaN pedal value stays NaN: std::clamp compares and passes it through.
float pedal_pct(float v) { return std::clamp(v, 0.0f, 1.0f) * 100.0f; }
// Example: 14.7 m/s² becomes about 1.5 g, while 0.8 is taken as already in g.
float in_g(float v) { return std::fabs(v) > kAccelInMetresAbove ? v / kStandardGravity : v; }

// A 32-bit value as the JSON number that reads back as it (0.1f is written 0.1, not 0.10000000149).
double shortest_double(float v) { return std::strtod(fmt::format("{}", v).c_str(), nullptr); }
}  // namespace

LiveSample build_live_sample(const ams2::Ams2Snapshot& snap, uint64_t t_ms) {
  // A fresh memo on each call, so the track id is worked out every time.
  track::TrackIdMemo track_ids;
  return build_live_sample(snap, t_ms, track_ids);
}

KV_WAKE_PATH LiveSample build_live_sample(const ams2::Ams2Snapshot& snap, uint64_t t_ms,
                                          track::TrackIdMemo& track_ids) {
  LiveSample s;
  s.track_id = track_ids.id(snap.track_location, snap.track_variation);
  s.t_ms = t_ms;
  s.lap = snap.current_lap;
  s.lap_distance_m = non_negative(snap.lap_distance_m);
  s.distance_m = s.lap_distance_m;
  s.speed_kph = snap.speed_mps * kMpsToKph;
  s.brake_pct = pedal_pct(snap.brake);
  s.throttle_pct = pedal_pct(snap.throttle);
  s.steering = snap.steering * kSteeringScale;
  s.g_lat = in_g(snap.g_lat_mps2);
  s.g_long = in_g(snap.g_long_mps2);
  s.track_length_m = non_negative(snap.track_length_m);
  s.lap_invalid = snap.lap_invalidated;
  // The gear is clamped to -1..10 before narrowing, so the int8_t cannot wrap.
  s.gear = static_cast<int8_t>(std::clamp<int32_t>(snap.gear, -1, 10));
  return s;
}

KV_WAKE_PATH float approach_trigger_m(const CoachingCorner& corner) {
  if (corner.approach_hint_m > 0.0f) return corner.approach_hint_m;
  // Example: a corner starting at 50 m gives max(50 - 80, 0) = 0.
  return std::max(corner.s_start_m - kApproachLeadM, 0.0f);
}

KV_WAKE_PATH CornerPosition track_position(const CoachingPack* pack, const LiveSample& sample) {
  CornerPosition pos;
  // distance_m is used when positive, else the lap distance.
  float d = sample.distance_m > 0.0f ? sample.distance_m : sample.lap_distance_m;
  pos.distance = d;
  if (!pack) return pos;
  const CoachingCorner* found = nullptr;
  // Being inside a corner takes priority over any approach window, checked in the pack's order.
  for (const auto& c : pack->corners)
    if (c.s_start_m <= d && d <= c.s_end_m) {
      found = &c;
      pos.phase = CornerPhase::Braking;
      break;
    }
  if (!found)
    for (const auto& c : pack->corners)
      if (approach_trigger_m(c) <= d && d < c.s_start_m) {
        found = &c;
        pos.phase = CornerPhase::Approach;
        break;
      }
  if (found) pos.corner.emplace(found->id, found->name);
  for (const auto& s : pack->sectors)
    if (s.s_start_m <= d && d <= s.s_end_m) {
      pos.sector_id = s.id;
      break;
    }
  return pos;
}

nlohmann::ordered_json position_payload(const CornerPosition& p) {
  nlohmann::ordered_json j;
  // With no corner or sector, the fields are written as JSON null rather than left out.
  j["corner_id"] = p.corner ? nlohmann::ordered_json(p.corner->first) : nlohmann::ordered_json(nullptr);
  j["corner_name"] = p.corner ? nlohmann::ordered_json(p.corner->second) : nlohmann::ordered_json(nullptr);
  j["sector_id"] = p.sector_id ? nlohmann::ordered_json(*p.sector_id) : nlohmann::ordered_json(nullptr);
  j["distance_m"] = std::isfinite(p.distance) ? nlohmann::ordered_json(shortest_double(p.distance))
                                              : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace kv::live
