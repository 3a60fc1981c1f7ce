#pragma once
// Corner by corner: how much time the driver lost against the reference lap, and which corner
// cost the most.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "live/metrics.hpp"

namespace kv::live {

// Where the car is relative to the current corner; the live loop writes it in its position log.
enum class CornerPhase { Unknown, Approach, Braking, Apex, Exit };
std::string_view corner_phase_name(CornerPhase phase);

// A corner where the driver lost at least 80 ms.
struct CornerComparison {
  std::string name;
  CornerMetrics current;
  CornerMetrics reference;
  uint32_t corner_id = 0;
  float loss_ms = 0;
};

inline constexpr float kComparisonThresholdMs = 80.0f;

// Corner id -> the reference lap's figures, borrowed from the list it was built from (which must
// outlive it); of two entries with one id the later wins.
using ReferenceIndex = std::unordered_map<uint32_t, const CornerMetrics*>;
ReferenceIndex index_reference_corners(std::span<const CornerMetrics> reference);

// None when the corner has no reference or lost less than 80 ms.
std::optional<CornerComparison> compare_corner(const ReferenceIndex& index, const CornerMetrics& current);

// The largest loss; of equal losses the later one.
std::optional<CornerComparison> worst_corner(std::span<const CornerComparison> comparisons);

}  // namespace kv::live
