#pragma once
// Sector coaching: the diagnostic of a lap's worst sector, and the warning for a sector that
// keeps costing time.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "live/buffer.hpp"
#include "live/coach/messages.hpp"
#include "live/coaching_pack.hpp"

namespace kv::live {

// Sector id -> its last sector deltas in seconds (lap minus reference), oldest first.
using SectorHistory = std::unordered_map<std::string, std::vector<float>>;

inline constexpr float kSectorLossThresholdMs = 500.0f;
inline constexpr float kWeakSectorMeanS = 0.5f;

// The sector that lost the most (at least 500 ms) on the finished lap, or none.
std::optional<LiveCoachMessage> sector_feedback(const CoachingPack& pack, std::span<const LiveSample> lap,
                                                uint32_t lap_number, Locale locale);

// A warning when the sector's history holds two or more deltas averaging 0.5 s or more.
std::optional<LiveCoachMessage> weak_sector_message(const SectorHistory& history, Locale locale,
                                                    std::string_view sector_id, uint32_t lap_number);

}  // namespace kv::live
