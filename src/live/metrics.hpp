#pragma once
// The figures of a lap per corner and per sector, for the driver's lap (its live samples) and
// for the pack's reference lap (its recorded channels). All arithmetic in 32-bit floats.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "live/buffer.hpp"
#include "live/coaching_pack.hpp"

namespace kv::live {

struct CornerMetrics {
  std::string name;
  std::optional<float> brake_to_apex_m;     // set by both builders; consumers still test it
  std::optional<float> apex_to_throttle_m;  // absent when the throttle never came back after the apex
  uint32_t corner_id = 0;
  float corner_time_s = 0;
  float min_speed = 0;  // km/h, the apex speed
  float max_brake = 0;  // percent, never below 0
  bool operator==(const CornerMetrics&) const = default;
};

// Sector id -> seconds spent in the sector. Iteration order carries no meaning.
using SectorTimes = std::unordered_map<std::string, float>;

inline constexpr size_t kMinCornerWindow = 3;
inline constexpr float kBrakeThresholdPct = 15.0f;
inline constexpr float kThrottleThresholdPct = 50.0f;
inline constexpr size_t kMinSectorWindow = 2;

// The named channel of a reference lap's `samples` as 32-bit floats; elements that are not
// numbers are skipped; empty when `samples` is no object or the channel no array.
std::vector<float> read_channel_f32(const nlohmann::json& samples, std::string_view name);

std::optional<CornerMetrics> corner_metrics_from_samples(std::span<const LiveSample> lap, const CoachingCorner& corner);
std::optional<CornerMetrics> corner_metrics_from_channels(const CoachingPack& pack, const CoachingCorner& corner);

// In the corners' order; corners without figures are left out.
std::vector<CornerMetrics> lap_corner_metrics(std::span<const CoachingCorner> corners, std::span<const LiveSample> lap);
std::vector<CornerMetrics> reference_corner_metrics(std::span<const CoachingCorner> corners, const CoachingPack& pack);

SectorTimes lap_sector_times(std::span<const LiveSample> lap, std::span<const CoachingSector> sectors);
SectorTimes reference_sector_times(const CoachingPack& pack);

}  // namespace kv::live
