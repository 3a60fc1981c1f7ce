/*
 * Counts a car's forward travel tick by tick and reports the greeting once the car has rolled far
 * enough and is fast enough. A lap restart or a roll back resets the progress, and once `done` is
 * set the count no longer advances.
 */
#include "live/coach/intro.hpp"
#include "support/wake_path.hpp"

namespace kv::live {
namespace {
constexpr float kLapRestartJumpM = 80.0f;  // a jump back this far is a new lap, not a roll back
constexpr float kMinForwardStepM = 0.4f;
constexpr float kRollBackResetM = -2.0f;
}  // namespace

KV_WAKE_PATH bool advance_intro(IntroState& state, const LiveSample& sample) {
  // Uses the total distance when it is positive; at zero or below it falls back to the lap
  // distance.
  float d = sample.distance_m > 0.0f ? sample.distance_m : sample.lap_distance_m;
  if (state.done || !state.last_distance_m) {
    state.last_distance_m = d;
    return false;
  }
  float prev = *state.last_distance_m;
  state.last_distance_m = d;
  if (prev > d + kLapRestartJumpM) {
    state.forward_m = 0.0f;
    return false;
  }
  float step = d - prev;
  // A step between -2 m and 0.4 m, such as jitter or standing still, leaves the progress
  // unchanged.
  if (step > kMinForwardStepM) {
    state.forward_m += step;
  } else if (step < kRollBackResetM) {
    state.forward_m = 0.0f;
    return false;
  }
  if (state.forward_m >= kIntroForwardM && sample.speed_kph >= kIntroMinSpeedKph) {
    state.done = true;
    state.forward_m = 0.0f;
    return true;
  }
  return false;
}

}  // namespace kv::live
