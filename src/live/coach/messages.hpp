#pragma once
// Everything the live coach says to the driver: the message record (the payload of
// "live:hint") and its families, with their texts in pt, en, es and it.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "live/coach/compare.hpp"
#include "live/coach/findings.hpp"
#include "live/modes.hpp"

namespace kv::live {

inline constexpr std::string_view kLiveCoachMessageSchema = "orvanta.live_coach_message.v1";

enum class MessageKind { Diagnostic, Predictive, Positive, Intro };
std::string_view message_kind_text(MessageKind kind);  // "diagnostic", "predictive", ...

struct LiveCoachMessage {
  std::string schema{kLiveCoachMessageSchema};
  MessageKind mode = MessageKind::Predictive;
  uint8_t priority = 0;
  std::optional<uint32_t> corner_id;
  std::string headline;
  std::string text_short;
  std::optional<std::string> text_tts;
  std::string locale;
  uint32_t ttl_ms = 0;
  std::optional<uint32_t> lap_number;
  bool operator==(const LiveCoachMessage&) const = default;
};

// Keys in field order; absent optional fields are left out, never null.
nlohmann::ordered_json message_to_json(const LiveCoachMessage& message);

// The common builder of the warnings: predictive, priority 4, 4000 ms; a corner id of 0 gives
// no corner_id.
LiveCoachMessage build_coach_message(std::string_view headline, uint32_t corner_id, uint32_t lap_number,
                                     std::string_view text_short, std::optional<std::string> text_tts, Locale locale);

// The once-per-run greeting; a blank name greets the language's word for driver.
LiveCoachMessage intro_message(std::string_view driver_name, Locale locale);

// The lap's diagnostic for its worst corner, with the corner's finding when it has one.
LiveCoachMessage corner_diagnostic(const CornerComparison& worst, const std::optional<CornerFinding>& finding,
                                   uint32_t lap_number, Locale locale);

// Before a corner whose last finding was "H1".
LiveCoachMessage approach_warning(std::string_view corner_name, uint32_t corner_id, uint32_t lap_number, Locale locale);

// Before a corner that lost time on the last laps in a row.
LiveCoachMessage repeat_loss_warning(std::string_view corner_name, uint32_t corner_id, uint32_t lap_number,
                                     Locale locale);

// Before a corner where the last lap gained time; `delta_ms` is the stored (negative) delta.
LiveCoachMessage positive_message(std::string_view corner_name, uint32_t corner_id, float delta_ms, uint32_t lap_number,
                                  Locale locale);

}  // namespace kv::live
