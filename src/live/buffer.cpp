/*
 * Keeps the recent samples in a vector whose front part is dropped lazily, using a start offset
 * into the vector, with samples arriving closer than the minimum spacing rejected.
 */
#include "live/buffer.hpp"
#include "support/wake_path.hpp"

namespace kv::live {

SampleBuffer::SampleBuffer(size_t max_samples) : max_samples_(max_samples) { storage_.reserve(kReserved); }

KV_WAKE_PATH bool SampleBuffer::push(const LiveSample& sample) {
  if (last_push_ms_) {
    // A timestamp equal to or before the last one counts as a gap of 0 and is dropped.
    uint64_t gap = sample.t_ms > *last_push_ms_ ? sample.t_ms - *last_push_ms_ : 0;
    if (gap < kMinSpacingMs) return false;
  }
  if (size() >= max_samples_ && size() > 0) {
    ++head_;
    if (head_ >= max_samples_) {
      // With a limit of 4000, the erase runs once every 4000 pushes and cuts 4000 samples at once.
      storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  last_push_ms_ = sample.t_ms;
  storage_.push_back(sample);
  return true;
}

void SampleBuffer::clear() {
  storage_.clear();
  head_ = 0;
  last_push_ms_.reset();
}

}  // namespace kv::live
