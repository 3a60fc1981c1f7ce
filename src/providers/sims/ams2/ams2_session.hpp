#pragma once
// A recorded session: its samples in arrival order, its lap markers, what is known of the car
// and the track, and the lap state the capture keeps while recording.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::ams2 {

struct Ams2Sample {
  uint64_t t_mono_ms = 0;  // since the session was detected
  uint32_t sequence = 0;
  uint32_t game_state = 0;
  uint32_t session_state = 0;
  uint32_t race_state = 0;
  uint32_t current_lap = 0;
  float lap_distance_m = 0;
  bool lap_invalidated = false;
  float last_lap_time_s = 0;
  float current_time_s = 0;
  float speed_mps = 0;
  float brake = 0;
  float throttle = 0;
  float steering = 0;
  int32_t gear = 0;
  std::optional<float> rpm;  // present only when above 0
  std::optional<float> tyre_temp_lf_c;
  std::optional<float> tyre_temp_rf_c;
  std::optional<float> tyre_temp_lr_c;
  std::optional<float> tyre_temp_rr_c;
  float g_lat_mps2 = 0;
  float g_long_mps2 = 0;
  std::array<float, 3> local_accel_mps2{};
  std::array<float, 3> world_accel_mps2{};
  float pos_x = 0;
  float pos_y = 0;
  float pos_z = 0;
};

struct Ams2LapMarker {
  uint32_t lap_number = 0;         // 1 for the session's first marker
  uint64_t start_idx = 0;          // first sample, inclusive
  uint64_t end_idx = 0;            // one past the last sample
  uint32_t source_lap_number = 0;  // the game's lap number when the lap began
  bool invalidated = false;
  bool operator==(const Ams2LapMarker&) const = default;
};

struct Ams2Session {
  std::string session_key;
  std::string car_name;
  std::string track_location;
  std::string track_variation;
  std::vector<Ams2Sample> samples;
  std::vector<Ams2LapMarker> lap_markers;
  std::optional<std::string> session_started_at;  // RFC 3339, when recording last started
  uint32_t game_build_number = 0;
  float track_length_m = 0;
  // Lap state while recording.
  uint64_t lap_start_idx = 0;
  uint32_t lap_source_number = 0;
  bool recording = false;
  bool lap_invalid = false;
};

}  // namespace kv::ams2
