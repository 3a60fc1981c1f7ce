#pragma once
// One 50 ms reading of the car as the live coach keeps it, and the buffer of the lap being
// driven.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::live {

struct LiveSample {
  std::string track_id;      // canonical track id of the track being driven
  uint64_t t_ms = 0;         // monotonic clock; only differences are used
  uint32_t lap = 0;          // the simulator's lap value
  float lap_distance_m = 0;  // metres from the start line, never negative
  float distance_m = 0;      // distance for corner and sector windows (same as lap_distance_m)
  float speed_kph = 0;
  float brake_pct = 0;       // 0..100
  float throttle_pct = 0;    // 0..100
  float steering = 0;        // the simulator's input x 450
  float g_lat = 0;           // g
  float g_long = 0;          // g
  float track_length_m = 0;  // 0 when the simulator gives none
  bool lap_invalid = false;
  int8_t gear = 0;  // -1..10
};

// Samples in arrival order, oldest first, at most `max_samples`, at least 50 ms apart.
class SampleBuffer {
 public:
  static constexpr size_t kReserved = 512;
  static constexpr size_t kMaxSamples = 4000;
  static constexpr uint64_t kMinSpacingMs = 50;

  explicit SampleBuffer(size_t max_samples = kMaxSamples);

  // Appends the sample unless it came less than 50 ms after the last one pushed (then it is
  // dropped and false is answered); a full buffer loses its oldest sample first.
  bool push(const LiveSample& sample);
  // Removes every sample; the reserved room stays and the next push is always kept.
  void clear();

  std::span<const LiveSample> samples() const { return {storage_.data() + head_, storage_.size() - head_}; }
  size_t size() const { return storage_.size() - head_; }
  bool empty() const { return size() == 0; }
  size_t max_samples() const { return max_samples_; }
  std::optional<uint64_t> last_push_ms() const { return last_push_ms_; }

 private:
  // Dropping the oldest sample only advances `head_`; the dropped prefix is erased in one go
  // once it is as long as the limit, so a full buffer costs O(1) per push on average.
  std::vector<LiveSample> storage_;
  size_t head_ = 0;
  size_t max_samples_;
  std::optional<uint64_t> last_push_ms_;
};

}  // namespace kv::live
