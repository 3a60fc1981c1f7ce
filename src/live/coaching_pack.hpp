#pragma once
// The per-track coaching pack: corners and sectors as stretches of lap distance, and the
// reference lap every lap of the driver is compared with.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace kv::live {

inline constexpr std::string_view kCoachingPackSchema = "orvanta.coaching_pack.v1";

struct CoachingCorner {
  uint32_t id = 0;
  std::string name;
  float s_start_m = 0;
  float s_end_m = 0;
  float brake_trigger_m = 0;  // carried, not used by the analysis
  float approach_hint_m = 0;  // 0 or less: derived from s_start_m by the loop
  bool operator==(const CoachingCorner&) const = default;
};

struct CoachingSector {
  std::string id;
  float s_start_m = 0;
  float s_end_m = 0;
  bool operator==(const CoachingSector&) const = default;
};

struct ReferenceLap {
  float lap_time_s = 0;
  uint32_t sample_rate_hz = 0;
  std::vector<std::string> channels;
  // Normally an object mapping a channel name to an array of numbers; any value is kept.
  nlohmann::json samples;
  bool operator==(const ReferenceLap&) const = default;
};

struct CoachingPack {
  std::string schema;
  std::string track_id;
  std::string track_display_name;
  std::vector<CoachingCorner> corners;
  std::vector<CoachingSector> sectors;
  ReferenceLap reference_lap;
  bool operator==(const CoachingPack&) const = default;
};

// Reads a pack text strictly (no byte-order mark, no repeated record keys, no nulls in typed
// fields, exact whole numbers for ids and rates); each record may be an object or an array of
// its values in field order. Fails with "schema inesperado: <schema>" for another schema.
Result<CoachingPack> parse_coaching_pack(std::string_view text);

}  // namespace kv::live
