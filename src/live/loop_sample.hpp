#pragma once
// One tick of the live loop, turned into figures: the sample built from a shared-memory reading,
// and where the car is relative to the installed pack's corners and sectors.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "live/buffer.hpp"
#include "live/coach/compare.hpp"
#include "live/coaching_pack.hpp"
#include "providers/sims/ams2/ams2_snapshot.hpp"
#include "track/track_id.hpp"

namespace kv::live {

// Metres before a corner where its approach window begins when the pack gives none.
inline constexpr float kApproachLeadM = 80.0f;

// The sample of a reading taken `t_ms` after the loop started (32-bit arithmetic throughout).
LiveSample build_live_sample(const ams2::Ams2Snapshot& snapshot, uint64_t t_ms);
// The same, the track id taken from `track_ids` (worked out anew only when the names change).
LiveSample build_live_sample(const ams2::Ams2Snapshot& snapshot, uint64_t t_ms, track::TrackIdMemo& track_ids);

// Where the approach window of a corner begins: its approach_hint_m when above 0, else 80 m
// before the corner (not below 0).
float approach_trigger_m(const CoachingCorner& corner);

struct CornerPosition {
  std::optional<std::pair<uint32_t, std::string>> corner;  // id and name of the corner in or ahead
  std::optional<std::string> sector_id;
  CornerPhase phase = CornerPhase::Unknown;
  float distance = 0;  // the distance used for the lookup
};

// Without a pack: nowhere, phase Unknown. Inside a corner: Braking; in an approach window:
// Approach. Of overlapping stretches the first in the pack's order wins.
CornerPosition track_position(const CoachingPack* pack, const LiveSample& sample);

// The "live:position" payload: corner_id, corner_name, sector_id, distance_m (null when not finite).
nlohmann::ordered_json position_payload(const CornerPosition& position);

}  // namespace kv::live
