/*
 * Diagnoses one corner against the reference lap. A braking-point finding comes from the ratio of
 * the braking-to-apex distances, and a late-throttle finding from the apex-to-throttle distances.
 * Each finding's severity is scaled from how far past its ratio bound the corner went, and only
 * the more severe finding is returned.
 */
#include "live/coach/findings.hpp"

#include <algorithm>

namespace kv::live {
namespace {
// The severity of 1 here is a placeholder; with_severity always replaces it before a finding is
// returned.
constexpr CornerFinding kLateBraking{"H1", "Freada tarde demais", 1};
constexpr CornerFinding kEarlyBraking{"H2", "Freada cedo demais", 1};
constexpr CornerFinding kLateThrottle{"H13", "Retomada de aceleração tardia", 1};

CornerFinding with_severity(CornerFinding f, float x) {
  f.severity = severity_from_excess(x);
  return f;
}
}  // namespace

uint8_t severity_from_excess(float x) {
  // Clamped to 0..255 and truncated like a saturating cast, then kept within 1..100.
  float clamped = x > 0.0f ? std::min(x, 255.0f) : 0.0f;
  auto whole = static_cast<uint8_t>(clamped);
  return std::clamp<uint8_t>(whole, 1, 100);
}

std::optional<CornerFinding> corner_finding(const CornerMetrics& cur, const CornerMetrics& ref) {
  std::optional<CornerFinding> braking;
  // A reference distance of zero or less is skipped, which keeps the division below defined.
  if (cur.brake_to_apex_m && ref.brake_to_apex_m && *ref.brake_to_apex_m > 0.0f) {
    float r = *cur.brake_to_apex_m / *ref.brake_to_apex_m;
    // Below kLateBrakingRatio the severity is the relative shortfall, (bound - r) / bound, times
    // kSeverityScale.
    if (r < kLateBrakingRatio)
      braking = with_severity(kLateBraking, (kLateBrakingRatio - r) / kLateBrakingRatio * kSeverityScale);
    else if (r > kEarlyBrakingRatio)
      braking = with_severity(kEarlyBraking, (r - kEarlyBrakingRatio) / kEarlyBrakingRatio * kSeverityScale);
  }

  std::optional<CornerFinding> throttle;
  // The throttle test runs only when either lap shows real braking in the corner.
  bool braked = cur.max_brake >= kBrakingPresencePct || ref.max_brake >= kBrakingPresencePct;
  if (braked && cur.apex_to_throttle_m && ref.apex_to_throttle_m && *cur.apex_to_throttle_m > kMinApexToThrottleM) {
    float a = *cur.apex_to_throttle_m;
    // The floor stops a very short reference distance from inflating the ratio.
    float m = std::max(*ref.apex_to_throttle_m, kApexToThrottleFloorM);
    float q = a / m;
    // Both a relative and an absolute margin must be exceeded before a late throttle is reported.
    if (q > kLateThrottleRatio && (a - m) >= kLateThrottleMarginM)
      throttle = with_severity(kLateThrottle, (q - kLateThrottleRatio) / kLateThrottleRatio * kSeverityScale);
  }

  // The higher severity wins; on a tie the throttle finding.
  if (throttle && (!braking || throttle->severity >= braking->severity)) return throttle;
  // With neither finding set, this is empty.
  return braking;
}

}  // namespace kv::live
