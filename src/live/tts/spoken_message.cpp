#include "live/tts/spoken_message.hpp"

#include <thread>

#include "support/text.hpp"

namespace kv::live::tts {

std::optional<std::string> spoken_text(const LiveCoachMessage& message, CoachMode output_mode, float brake_pct) {
  if (output_mode != CoachMode::Full) return std::nullopt;
  if (!(brake_pct <= kMaxBrakePctForSpeech) && message.mode != MessageKind::Intro) return std::nullopt;
  const std::string& text = message.text_tts ? *message.text_tts : message.text_short;
  if (trim_unicode_whitespace(text).empty()) return std::nullopt;
  return text;
}

bool speak_message(SpeechEngine& engine, const LiveCoachMessage& message, CoachMode output_mode, float brake_pct) {
  std::optional<std::string> text = spoken_text(message, output_mode, brake_pct);
  if (!text) return false;
  // The loop never waits for speech: the engine's creation, the wait for the speech mutex and
  // the hand-over all happen on this thread, which is never joined.
  std::thread([&engine, owned = std::move(*text)]() mutable { engine.speak(std::move(owned)); }).detach();
  return true;
}

bool speak_message(const LiveCoachMessage& message, CoachMode output_mode, float brake_pct) {
  return speak_message(speech_engine(), message, output_mode, brake_pct);
}

}  // namespace kv::live::tts
