#pragma once
// Which coach messages are spoken, and the hand-over of each to a thread of its own.
#include <optional>
#include <string>

#include "live/coach/messages.hpp"
#include "live/modes.hpp"
#include "live/tts/sapi.hpp"

namespace kv::live::tts {

// Above this brake pressure (percent) a hint is shown but not spoken; the greeting always is.
inline constexpr float kMaxBrakePctForSpeech = 30.0f;

// The text to speak for `message`, or none: only in mode Full, only while `brake_pct` is at
// most 30 (the greeting whatever the brake), and only when the speech text (`text_tts`, else
// `text_short`) is not blank. The text is given whole, blanks included.
std::optional<std::string> spoken_text(const LiveCoachMessage& message, CoachMode output_mode, float brake_pct);

// Starts one detached thread that speaks the message's text through `engine` when
// `spoken_text` gives one; never waits for it. Answers whether a thread was started.
bool speak_message(SpeechEngine& engine, const LiveCoachMessage& message, CoachMode output_mode, float brake_pct);

// The same through the process-wide engine: what the live loop calls after sending "live:hint".
bool speak_message(const LiveCoachMessage& message, CoachMode output_mode, float brake_pct);

}  // namespace kv::live::tts
