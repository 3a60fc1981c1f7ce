#pragma once
// The driving fault a corner's figures show against the reference: braked too late ("H1"),
// too early ("H2"), or back on the throttle too late after the apex ("H13").
#include <cstdint>
#include <optional>
#include <string_view>

#include "live/metrics.hpp"

namespace kv::live {

struct CornerFinding {
  std::string_view code;   // "H1", "H2" or "H13"
  std::string_view label;  // Portuguese description
  uint8_t severity = 1;    // 1..100
  bool operator==(const CornerFinding&) const = default;
};

// Thresholds, as 32-bit values.
inline constexpr float kLateBrakingRatio = 0.7f;
inline constexpr float kEarlyBrakingRatio = 1.4f;
inline constexpr float kBrakingPresencePct = 20.0f;
inline constexpr float kMinApexToThrottleM = 0.5f;
inline constexpr float kApexToThrottleFloorM = 25.0f;
inline constexpr float kLateThrottleRatio = 1.3f;
inline constexpr float kLateThrottleMarginM = 12.0f;
inline constexpr float kSeverityScale = 100.0f;

// `current` is the driver's lap, `reference` the reference lap at the same corner.
std::optional<CornerFinding> corner_finding(const CornerMetrics& current, const CornerMetrics& reference);

// Relative excess x 100 turned into 1..100 (a NaN counts as 0).
uint8_t severity_from_excess(float x);

}  // namespace kv::live
