/*
 * Compares each corner of the current lap with the same corner id of the reference lap through an
 * id-to-pointer index, keeps only the corners that lost at least the threshold, and picks the
 * costliest of those.
 */
#include "live/coach/compare.hpp"

namespace kv::live {

std::string_view corner_phase_name(CornerPhase phase) {
  switch (phase) {
    case CornerPhase::Approach: return "Approach";
    case CornerPhase::Braking: return "Braking";
    case CornerPhase::Apex: return "Apex";
    case CornerPhase::Exit: return "Exit";
    case CornerPhase::Unknown: break;
  }
  return "Unknown";
}

ReferenceIndex index_reference_corners(std::span<const CornerMetrics> reference) {
  ReferenceIndex index;
  // The stored pointers point into the span's elements, so the index must not outlive that
  // storage.
  for (const auto& m : reference) index[m.corner_id] = &m;
  return index;
}

std::optional<CornerComparison> compare_corner(const ReferenceIndex& index, const CornerMetrics& current) {
  auto it = index.find(current.corner_id);
  if (it == index.end()) return std::nullopt;
  const CornerMetrics& ref = *it->second;
  // For example 12.34 s against 12.20 s gives a loss of about 140 ms, which is kept; 12.25 s gives
  // about 50 ms, which is dropped.
  float loss = (current.corner_time_s - ref.corner_time_s) * 1000.0f;
  if (loss < kComparisonThresholdMs) return std::nullopt;
  return CornerComparison{current.name, current, ref, current.corner_id, loss};
}

std::optional<CornerComparison> worst_corner(std::span<const CornerComparison> comparisons) {
  const CornerComparison* worst = nullptr;
  // A loss that is not a number never replaces the kept one, nor is it replaced by a number.
  for (const auto& c : comparisons)
    if (!worst || c.loss_ms >= worst->loss_ms) worst = &c;
  if (!worst) return std::nullopt;
  return *worst;
}

}  // namespace kv::live
