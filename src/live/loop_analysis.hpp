#pragma once
// The two coaching steps of a tick, run with the engine locked and only while it is active: the
// lap step (follow the lap; when one closes cleanly, compare it with the reference lap, update
// the corner and sector memory, and make the lap's diagnostic) and the approach step (one short
// hint before a corner, from what the earlier laps showed).
#include <cstdint>
#include <optional>
#include <span>

#include "live/coach/messages.hpp"
#include "live/engine.hpp"
#include "live/loop_sample.hpp"

namespace kv::live {

inline constexpr float kLapClosingShare = 0.75f;  // of the track length, to analyse a lap
inline constexpr size_t kDiagnosticMinSamples = 20;
inline constexpr float kRepeatLossMs = 100.0f;  // a delta at or above it repeats a loss
inline constexpr uint32_t kRepeatLossLaps = 2;
inline constexpr float kGainMs = -200.0f;  // a delta at or below it earns praise
inline constexpr uint64_t kHintSpacingMs = 8000;
inline constexpr float kHintLeadM = 20.0f;  // before the approach window
inline constexpr size_t kSectorHistoryLength = 3;

// The tick's single message: whichever step makes one first keeps it.
using MessageSlot = std::optional<LiveCoachMessage>;

// Follows the lap and ends by pushing the sample; analyses the lap that closed cleanly.
void lap_step(LiveEngine& engine, const LiveSample& sample, MessageSlot& slot);

// Compares a closed lap (its samples, lap value `lap`) with the active pack's reference lap.
void analyse_closed_lap(LiveEngine& engine, std::span<const LiveSample> samples, uint32_t lap, MessageSlot& slot);

// Called while the car approaches the position's corner and the slot is free.
void approach_step(LiveEngine& engine, const LiveSample& sample, const CornerPosition& position, MessageSlot& slot);

}  // namespace kv::live
