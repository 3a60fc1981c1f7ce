#pragma once
// The once-per-run greeting: it comes when the car has rolled 12 m forward since the engine
// started and runs at 20 km/h or more, and never again until the engine is stopped.
#include <optional>

#include "live/buffer.hpp"
#include "live/modes.hpp"

namespace kv::live {

struct IntroState {
  std::optional<float> last_distance_m;  // distance of the previous tick
  float forward_m = 0;                   // forward progress since the last reset
  bool done = false;                     // the greeting has been made
  Locale locale = Locale::Pt;            // language of the greeting
};

inline constexpr float kIntroForwardM = 12.0f;
inline constexpr float kIntroMinSpeedKph = 20.0f;

// Follows one tick's sample; answers true in the one tick the greeting is due (and marks it
// done). The caller then makes `intro_message` from the driver's name and `state.locale`.
bool advance_intro(IntroState& state, const LiveSample& sample);

}  // namespace kv::live
