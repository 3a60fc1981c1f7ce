/*
 * Computes per-corner figures (apex speed, peak brake, brake-to-apex and apex-to-throttle
 * distances, time in the corner) and per-sector times, from either the driver's live samples or
 * the reference lap's JSON channels. Both paths first gather the samples whose distance lies
 * inside a corner's or sector's range and require a minimum count. They then scan that window in
 * recorded order. Live times come from sample timestamps, while reference times come from the
 * sample count divided by the lap's sample rate. read_reference parses the channels once, so that
 * reference_corner_metrics can reuse them for every corner.
 */
#include "live/metrics.hpp"

#include <algorithm>
#include <cmath>

namespace kv::live {
namespace {

// The reference channels one corner needs, read once for all corners.
struct ReferenceChannels {
  // Speed, brake and throttle line up with distance index by index. Brake and throttle may be
  // shorter than distance, and the indices they lack read as no pedal.
  std::vector<float> distance, speed, brake, throttle;
};

// A missing or malformed channel comes back empty rather than failing. from_channels then refuses
// the corner when distance or speed is unusable.
ReferenceChannels read_reference(const CoachingPack& pack) {
  const auto& s = pack.reference_lap.samples;
  return {read_channel_f32(s, "distance_m"), read_channel_f32(s, "speed_kph"), read_channel_f32(s, "brake_pct"),
          read_channel_f32(s, "throttle_pct")};
}

// Both ends included; a NaN distance is never inside.
bool inside(float d, float start, float end) { return start <= d && d <= end; }

// Clamps distance gaps to zero: an apex lying before the brake point gives 0, not a negative
// distance.
float non_negative(float v) { return v < 0.0f ? 0.0f : v; }

// Equal or out-of-order timestamps give 0 s instead of wrapping the unsigned subtraction; for
// example, 12000 to 14500 ms gives 2.5 s.
float elapsed_s(uint64_t first_ms, uint64_t last_ms) {
  uint64_t ms = last_ms > first_ms ? last_ms - first_ms : 0;
  return static_cast<float>(ms) / 1000.0f;
}

// Sample count over rate: 120 samples at 60 Hz give 2 s. A rate of 0 counts as 1 Hz, so the count
// itself becomes seconds rather than a division by zero.
float per_rate(size_t count, uint32_t sample_rate_hz) {
  return static_cast<float>(count) / static_cast<float>(std::max<uint32_t>(sample_rate_hz, 1));
}

std::optional<CornerMetrics> from_channels(const ReferenceChannels& ch, uint32_t sample_rate_hz,
                                           const CoachingCorner& corner) {
  const auto& dist = ch.distance;
  // Speed must match distance index for index, and a distance channel shorter than the window
  // minimum cannot hold a corner.
  if (dist.size() < kMinCornerWindow || ch.speed.size() != dist.size()) return std::nullopt;
  // Holds indices into the channels in recorded order; they need not be contiguous.
  std::vector<size_t> window;
  for (size_t i = 0; i < dist.size(); ++i)
    if (inside(dist[i], corner.s_start_m, corner.s_end_m)) window.push_back(i);
  if (window.size() < kMinCornerWindow) return std::nullopt;

  // The strict less-than keeps the earliest of several equal minimum speeds as the apex.
  size_t apex = window.front();
  for (size_t i : window)
    if (ch.speed[i] < ch.speed[apex]) apex = i;

  float max_brake = 0.0f;
  std::optional<size_t> brake_point;
  for (size_t i : window) {
    // max_brake starts at 0, so negative brake readings never show in it.
    float b = i < ch.brake.size() ? ch.brake[i] : 0.0f;
    max_brake = std::max(max_brake, b);
    // The brake point is the first window sample at or above 15%. A corner without one gives no
    // figures at all.
    if (!brake_point && i < ch.brake.size() && ch.brake[i] >= kBrakeThresholdPct) brake_point = i;
  }
  if (!brake_point) return std::nullopt;

  CornerMetrics m;
  m.name = corner.name;
  m.corner_id = corner.id;
  // For example, 90 window samples at 60 Hz give 1.5 s.
  m.corner_time_s = per_rate(window.size(), sample_rate_hz);
  m.min_speed = ch.speed[apex];
  m.max_brake = max_brake;
  m.brake_to_apex_m = non_negative(dist[apex] - dist[*brake_point]);
  // Scans from the apex onward, the apex included, for the first throttle reading at or above 50%.
  // When there is none, apex_to_throttle_m stays empty.
  for (size_t i : window) {
    if (i >= apex && i < ch.throttle.size() && ch.throttle[i] >= kThrottleThresholdPct) {
      m.apex_to_throttle_m = non_negative(dist[i] - dist[apex]);
      break;
    }
  }
  return m;
}

}  // namespace

// Answers an empty vector rather than an error, so callers only see that the channel had no usable
// numbers.
std::vector<float> read_channel_f32(const nlohmann::json& samples, std::string_view name) {
  std::vector<float> out;
  if (!samples.is_object()) return out;
  auto it = samples.find(name);
  if (it == samples.end() || !it->is_array()) return out;
  out.reserve(it->size());
  for (const auto& v : *it) {
    // Every number goes through a 64-bit float first, integers included.
    if (v.is_number_unsigned()) out.push_back(static_cast<float>(static_cast<double>(v.get<uint64_t>())));
    else if (v.is_number_integer()) out.push_back(static_cast<float>(static_cast<double>(v.get<int64_t>())));
    else if (v.is_number_float()) out.push_back(static_cast<float>(v.get<double>()));
  }
  return out;
}

std::optional<CornerMetrics> corner_metrics_from_samples(std::span<const LiveSample> lap,
                                                         const CoachingCorner& corner) {
  // Pointers into lap, valid only while its storage lives. The window keeps lap order, so its
  // front and back are the first and last in-range samples.
  std::vector<const LiveSample*> window;
  for (const auto& s : lap)
    if (inside(s.distance_m, corner.s_start_m, corner.s_end_m)) window.push_back(&s);
  if (window.size() < kMinCornerWindow) return std::nullopt;

  // The apex is the first of the slowest samples. A sample whose speed is not a number has no
  // place in that order and is left out; with no speed at all there is no apex and no figures.
  const LiveSample* apex = nullptr;
  size_t apex_pos = 0;
  float max_brake = 0.0f;
  const LiveSample* brake_point = nullptr;
  for (size_t k = 0; k < window.size(); ++k) {
    const LiveSample* s = window[k];
    if (!std::isnan(s->speed_kph) && (!apex || s->speed_kph < apex->speed_kph)) {
      apex = s;
      apex_pos = k;
    }
    // A NaN brake reading compares false and never raises max_brake.
    if (s->brake_pct > max_brake) max_brake = s->brake_pct;
    // A NaN brake reading likewise never becomes the brake point.
    if (!brake_point && s->brake_pct >= kBrakeThresholdPct) brake_point = s;
  }
  if (!apex || !brake_point) return std::nullopt;

  CornerMetrics m;
  m.name = corner.name;
  m.corner_id = corner.id;
  // Spans first to last in-range sample: t_ms 61000 to 63200 gives 2.2 s.
  m.corner_time_s = elapsed_s(window.front()->t_ms, window.back()->t_ms);
  m.min_speed = apex->speed_kph;
  m.max_brake = max_brake;
  m.brake_to_apex_m = non_negative(apex->distance_m - brake_point->distance_m);
  // Starts at the apex's own position in the window, so only throttle at or after the apex counts.
  for (size_t k = apex_pos; k < window.size(); ++k) {
    if (window[k]->throttle_pct >= kThrottleThresholdPct) {
      m.apex_to_throttle_m = non_negative(window[k]->distance_m - apex->distance_m);
      break;
    }
  }
  return m;
}

// Reads all four channels for this single corner. reference_corner_metrics reads them once for
// many corners.
std::optional<CornerMetrics> corner_metrics_from_channels(const CoachingPack& pack, const CoachingCorner& corner) {
  return from_channels(read_reference(pack), pack.reference_lap.sample_rate_hz, corner);
}

std::vector<CornerMetrics> lap_corner_metrics(std::span<const CoachingCorner> corners,
                                              std::span<const LiveSample> lap) {
  std::vector<CornerMetrics> out;
  for (const auto& c : corners)
    if (auto m = corner_metrics_from_samples(lap, c)) out.push_back(std::move(*m));
  return out;
}

std::vector<CornerMetrics> reference_corner_metrics(std::span<const CoachingCorner> corners, const CoachingPack& pack) {
  std::vector<CornerMetrics> out;
  ReferenceChannels ch = read_reference(pack);
  for (const auto& c : corners)
    if (auto m = from_channels(ch, pack.reference_lap.sample_rate_hz, c)) out.push_back(std::move(*m));
  return out;
}

SectorTimes lap_sector_times(std::span<const LiveSample> lap, std::span<const CoachingSector> sectors) {
  SectorTimes out;
  for (const auto& sector : sectors) {
    const LiveSample* first = nullptr;
    const LiveSample* last = nullptr;
    size_t count = 0;
    for (const auto& s : lap) {
      // The larger of the two distances; a NaN one gives way to the other.
      if (!inside(std::fmax(s.distance_m, s.lap_distance_m), sector.s_start_m, sector.s_end_m)) continue;
      if (!first) first = &s;
      last = &s;
      ++count;
    }
    // One sample spans no time, so at least two are needed. A sector id repeated in sectors
    // overwrites its earlier time.
    if (count >= kMinSectorWindow) out[sector.id] = elapsed_s(first->t_ms, last->t_ms);
  }
  return out;
}

SectorTimes reference_sector_times(const CoachingPack& pack) {
  SectorTimes out;
  std::vector<float> dist = read_channel_f32(pack.reference_lap.samples, "distance_m");
  // Without a distance channel no sector can be measured, so the map stays empty.
  if (dist.empty()) return out;
  for (const auto& sector : pack.sectors) {
    size_t n = static_cast<size_t>(
        std::count_if(dist.begin(), dist.end(), [&](float d) { return inside(d, sector.s_start_m, sector.s_end_m); }));
    // Count-based like the reference corner time: for example, 300 samples at 100 Hz give 3 s.
    if (n >= kMinSectorWindow) out[sector.id] = per_rate(n, pack.reference_lap.sample_rate_hz);
  }
  return out;
}

}  // namespace kv::live
