/*
 * Turns sector times into coaching messages. sector_feedback times the finished lap against the
 * pack's reference lap, sector by sector, and reports the sector with the largest loss at or above
 * the threshold. weak_sector_message averages a sector's stored deltas and warns when the mean
 * reaches the limit. Each returns no message when there is nothing to report.
 */
#include "live/coach/sector.hpp"

#include <fmt/format.h>

#include <array>

#include "live/metrics.hpp"
#include "support/wake_path.hpp"

namespace kv::live {
namespace {

using Texts = std::array<std::string_view, 4>;  // pt, en, es, it
// Same locale indexing as the message tables: the Locale's value must follow the pt, en, es, it
// order.
std::string_view pick(const Texts& t, Locale locale) { return t[static_cast<size_t>(locale)]; }

// The short sector text is the same in every language, so it is a single pattern.
constexpr std::string_view kSectorShort = "{}: +{:.0f} ms vs ref";
constexpr Texts kSectorTts{"Setor {}: você perdeu cerca de {:.0f} milissegundos em relação à referência.",
                           "Sector {}: you lost about {:.0f} milliseconds versus the reference.",
                           "Sector {}: perdiste unos {:.0f} milisegundos respecto a la referencia.",
                           "Settore {}: hai perso circa {:.0f} millisecondi rispetto al riferimento."};
constexpr Texts kWeakShort{"{} fraco — mantém ritmo", "{} weak — keep the rhythm", "{} flojo — mantén el ritmo",
                           "{} debole — tieni il ritmo"};
constexpr Texts kWeakTts{"Setor {} fraco — mantém o ritmo nas próximas curvas.",
                         "Sector {} is weak — keep the rhythm through the next corners.",
                         "Sector {} flojo — mantén el ritmo en las próximas curvas.",
                         "Settore {} debole — tieni il ritmo nelle prossime curve."};

}  // namespace

std::optional<LiveCoachMessage> sector_feedback(const CoachingPack& pack, std::span<const LiveSample> lap,
                                                uint32_t lap_number, Locale locale) {
  if (pack.sectors.empty()) return std::nullopt;
  SectorTimes current = lap_sector_times(lap, pack.sectors);
  SectorTimes reference = reference_sector_times(pack);
  // When either side yields no times there is nothing to compare, so no message is made.
  if (current.empty() || reference.empty()) return std::nullopt;

  const std::string* worst_id = nullptr;
  float worst_delta = 0;
  for (const auto& [id, t] : current) {
    auto r = reference.find(id);
    // A sector timed on the lap but missing from the reference is skipped.
    if (r == reference.end()) continue;
    // Seconds become milliseconds: 31.2 s against 30.5 s gives a delta of 700 ms, which passes the
    // 500 ms threshold.
    float delta = (t - r->second) * 1000.0f;
    if (delta < kSectorLossThresholdMs) continue;
    // The `>=` comparison means that, on equal deltas, the sector met later in the iteration wins.
    if (!worst_id || delta >= worst_delta) {
      worst_id = &id;
      worst_delta = delta;
    }
  }
  if (!worst_id) return std::nullopt;

  LiveCoachMessage m;
  m.mode = MessageKind::Diagnostic;
  m.priority = 4;
  m.headline = *worst_id;
  // The sector message carries no corner_id, so the headline is the sector id itself.
  m.text_short = fmt::format(fmt::runtime(kSectorShort), *worst_id, worst_delta);
  m.text_tts = fmt::format(fmt::runtime(pick(kSectorTts, locale)), *worst_id, worst_delta);
  m.locale = std::string(locale_code(locale));
  m.ttl_ms = 5000;
  m.lap_number = lap_number;
  return m;
}

KV_WAKE_PATH std::optional<LiveCoachMessage> weak_sector_message(const SectorHistory& history, Locale locale,
                                                                 std::string_view sector_id, uint32_t lap_number) {
  auto it = history.find(std::string(sector_id));
  // A sector with fewer than two stored deltas gets no warning.
  if (it == history.end() || it->second.size() < 2) return std::nullopt;
  float sum = 0.0f;
  for (float v : it->second) sum += v;
  float mean = sum / static_cast<float>(it->second.size());
  // For deltas of 0.3 and 0.8 s the mean is 0.55 s, which reaches 0.5 s and produces the warning.
  if (mean < kWeakSectorMeanS) return std::nullopt;
  // A corner id of 0 keeps corner_id out of the sector warning.
  return build_coach_message(sector_id, 0, lap_number, fmt::format(fmt::runtime(pick(kWeakShort, locale)), sector_id),
                             fmt::format(fmt::runtime(pick(kWeakTts, locale)), sector_id), locale);
}

}  // namespace kv::live
