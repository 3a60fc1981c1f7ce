/*
 * Implements the two coaching steps. lap_step keeps the lap state and the sample buffer. When the
 * lap value changes and the previous lap closed cleanly, the buffered samples are analysed: corner
 * metrics are compared with the reference lap to update the session memory, and a diagnostic is
 * made for the worst corner, or else from the sectors. approach_step reads that memory on later
 * laps to pick one hint before a corner; hints are spaced in time and given at most once per
 * corner per lap.
 */
#include "live/loop_analysis.hpp"

#include <algorithm>
#include <vector>

#include "live/coach/compare.hpp"
#include "live/coach/findings.hpp"
#include "live/coach/sector.hpp"
#include "live/metrics.hpp"
#include "support/log.hpp"
#include "support/wake_path.hpp"

namespace kv::live {
namespace {

// Example: with a track length of 4000 m, an old maximum of 2900 m gives a share of 0.725, below
// 0.75, so the lap is not analysed. With no known length, the share test is skipped.
bool closes_cleanly(const LapState& lap, bool old_invalid, float old_max, const LiveSample& sample) {
  if (old_invalid || sample.lap_invalid) return false;
  return lap.track_length_m <= 0.0f || old_max / lap.track_length_m >= kLapClosingShare;
}

// Corners without a reference are skipped. The delta is in ms: 12.35 s against 12.20 s gives 150.
// The repeat count rises on each lap losing at least 100 ms and falls to 0 otherwise, so deltas of
// 150, 120 and 80 give counts 1, 2 and 0.
void remember_lap(SessionMemory& memory, const CoachingPack& pack, std::span<const LiveSample> samples,
                  const std::vector<CornerMetrics>& cur, const std::vector<CornerMetrics>& ref) {
  ReferenceIndex index = index_reference_corners(ref);
  for (const auto& c : cur) {
    auto it = index.find(c.corner_id);
    if (it == index.end()) continue;
    const CornerMetrics& r = *it->second;
    float delta = (c.corner_time_s - r.corner_time_s) * 1000.0f;
    auto finding = corner_finding(c, r);
    uint32_t& count = memory.repeat_counts[c.corner_id];
    count = delta >= kRepeatLossMs ? count + 1 : 0;
    memory.corner_memory[c.corner_id] = CornerMemory{finding ? std::optional(finding->code) : std::nullopt, delta};
  }
  SectorTimes cur_s = lap_sector_times(samples, pack.sectors);
  SectorTimes ref_s = reference_sector_times(pack);
  for (const auto& [id, seconds] : cur_s) {
    auto r = ref_s.find(id);
    if (r == ref_s.end()) continue;
    auto& history = memory.sector_history[id];
    history.push_back(seconds - r->second);
    // Only the last three sector deltas are kept, and the oldest is dropped first.
    if (history.size() > kSectorHistoryLength) history.erase(history.begin());
  }
}

std::optional<LiveCoachMessage> lap_diagnostic(const LiveEngine& engine, const CoachingPack& pack,
                                               std::span<const LiveSample> samples, uint32_t lap,
                                               const std::vector<CornerMetrics>& cur,
                                               const std::vector<CornerMetrics>& ref) {
  std::optional<CornerComparison> worst;
  if (!cur.empty() && !ref.empty()) {
    ReferenceIndex index = index_reference_corners(ref);
    std::vector<CornerComparison> comparisons;
    for (const auto& c : cur)
      if (auto cmp = compare_corner(index, c)) comparisons.push_back(std::move(*cmp));
    worst = worst_corner(comparisons);
  }
  // The worst corner's diagnostic wins; sector feedback is used only when no corner could be
  // compared.
  if (worst) return corner_diagnostic(*worst, corner_finding(worst->current, worst->reference), lap, engine.locale);
  return sector_feedback(pack, samples, lap, engine.locale);
}

void log_with_lap(log::Level level, std::string_view message, uint32_t lap) {
  log::write(level, kEngineTarget, message, {{"lap", std::to_string(lap)}});
}

}  // namespace

KV_WAKE_PATH void lap_step(LiveEngine& engine, const LiveSample& sample, MessageSlot& slot) {
  LapState& lap = engine.lap;
  if (sample.lap == lap.lap_id) {
    lap.max_distance_m = std::max(lap.max_distance_m, sample.lap_distance_m);
    // The invalid flag follows the latest sample of the lap, not the worst one seen during it.
    lap.lap_invalid = sample.lap_invalid;
    engine.buffer.push(sample);
    return;
  }
  // The old lap's values are saved before being overwritten, because closes_cleanly judges the lap
  // that just ended; it reads only the track length from the updated state.
  uint32_t old_id = lap.lap_id;
  bool old_invalid = lap.lap_invalid;
  float old_max = lap.max_distance_m;
  lap.lap_id = sample.lap;
  lap.max_distance_m = sample.lap_distance_m;
  lap.lap_invalid = sample.lap_invalid;
  // A lap that did not close cleanly keeps its samples in the buffer, followed by the next lap's.
  if (old_id == 0 || !closes_cleanly(lap, old_invalid, old_max, sample)) {
    engine.buffer.push(sample);
    return;
  }
  if (engine.active_pack) {
    auto samples = engine.buffer.samples();
    std::vector<LiveSample> closed(samples.begin(), samples.end());
    analyse_closed_lap(engine, closed, old_id, slot);
  }
  // With or without a pack, the buffer restarts with the new lap's first sample.
  engine.buffer.clear();
  engine.buffer.push(sample);
}

void analyse_closed_lap(LiveEngine& engine, std::span<const LiveSample> samples, uint32_t lap, MessageSlot& slot) {
  if (!engine.active_pack) return;
  const CoachingPack& pack = *engine.active_pack;
  std::vector<CornerMetrics> cur = lap_corner_metrics(pack.corners, samples);
  std::vector<CornerMetrics> ref = reference_corner_metrics(pack.corners, pack);
  // The memory is updated only when both the lap and the reference give corner metrics.
  if (!cur.empty() && !ref.empty()) remember_lap(engine.session, pack, samples, cur, ref);
  // A diagnostic lost to the greeting in the same tick is not made later.
  if (slot || samples.size() < kDiagnosticMinSamples) return;
  if (auto message = lap_diagnostic(engine, pack, samples, lap, cur, ref)) {
    slot = std::move(message);
    log_with_lap(log::Level::Info, "live coach hint gerado", lap);
  }
}

KV_WAKE_PATH void approach_step(LiveEngine& engine, const LiveSample& sample, const CornerPosition& position,
                                MessageSlot& slot) {
  if (slot || !engine.active_pack || !position.corner) return;
  SessionMemory& memory = engine.session;
  const auto& [corner_id, corner_name] = *position.corner;
  // A last_hint_ms of 0 means no hint has been given yet. Otherwise 8000 ms must have passed, and
  // a clock reading earlier than the last hint counts as 0 ms elapsed.
  if (memory.last_hint_ms != 0) {
    uint64_t since = sample.t_ms > memory.last_hint_ms ? sample.t_ms - memory.last_hint_ms : 0;
    if (since < kHintSpacingMs) return;
  }
  if (memory.hinted_corners.count(corner_id)) return;
  const auto& corners = engine.active_pack->corners;
  auto corner = std::find_if(corners.begin(), corners.end(),
                             [&](const CoachingCorner& c) { return c.id == corner_id; });
  if (corner == corners.end()) return;
  float d2 = std::max(sample.distance_m, sample.lap_distance_m);
  float trigger = approach_trigger_m(*corner);
  // Example: a corner starting at 500 m with no approach hint has its trigger at 420 m, so a hint
  // can fire from 400 m up to, but not including, 500 m.
  if (!(trigger - kHintLeadM <= d2 && d2 < corner->s_start_m)) return;

  auto remembered = memory.corner_memory.find(corner_id);
  const CornerMemory* seen = remembered == memory.corner_memory.end() ? nullptr : &remembered->second;
  auto repeats = memory.repeat_counts.find(corner_id);
  uint32_t repeat_count = repeats == memory.repeat_counts.end() ? 0 : repeats->second;

  // The priority is an H1 finding, then a loss of at least 100 ms repeated on two or more laps,
  // then a gain of 200 ms or more, then a weak sector once per lap. For example, code H2 with a
  // delta of -250 ms and a count of 0 gives praise.
  std::optional<LiveCoachMessage> message;
  if (seen && seen->code == "H1") {
    message = approach_warning(corner_name, corner_id, sample.lap, memory.locale);
  } else if (seen && repeat_count >= kRepeatLossLaps && seen->delta_ms >= kRepeatLossMs) {
    message = repeat_loss_warning(corner_name, corner_id, sample.lap, memory.locale);
  } else if (seen && seen->delta_ms <= kGainMs) {
    message = positive_message(corner_name, corner_id, seen->delta_ms, sample.lap, memory.locale);
  } else if (position.sector_id && !memory.announced_sectors.count(*position.sector_id)) {
    message = weak_sector_message(memory.sector_history, memory.locale, *position.sector_id, sample.lap);
    if (message) memory.announced_sectors.insert(*position.sector_id);
  }
  if (!message) return;
  // The corner is marked and the time noted only when a message was chosen, so a corner with
  // nothing to say is checked again on the next tick.
  memory.hinted_corners.insert(corner_id);
  memory.last_hint_ms = sample.t_ms;
  slot = std::move(message);
  log_with_lap(log::Level::Debug, "live coach hint preditivo", sample.lap);
}

}  // namespace kv::live
