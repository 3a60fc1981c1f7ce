#pragma once
// Speech output: `speak` hands one text to the process-wide speech engine. The engine is made
// on first use, exactly once (a failure is remembered, never retried), and one utterance at a
// time hands its text over under the engine's mutex.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "live/tts/synthesizer.hpp"

namespace kv::live::tts {

inline constexpr std::string_view kTarget = "orvanta_client_lib::live::tts::sapi";

// Makes the synthesizer; null when the system has none that works.
using SynthesizerFactory = std::function<std::unique_ptr<Synthesizer>()>;

class SpeechEngine {
 public:
  explicit SpeechEngine(SynthesizerFactory factory) : factory_(std::move(factory)) {}
  SpeechEngine(const SpeechEngine&) = delete;
  SpeechEngine& operator=(const SpeechEngine&) = delete;

  // Speaks `text` after what is already queued; never fails (problems are logged). Blocks
  // only while another utterance holds the mutex and while the synthesizer accepts the text.
  void speak(std::string text);

 private:
  SynthesizerFactory factory_;
  std::once_flag created_;
  std::mutex mutex_;
  std::unique_ptr<Synthesizer> synthesizer_;  // written once under `created_`, used under `mutex_`
};

// The process-wide engine on espeak-ng (the system locale's voice, audio played asynchronously).
SpeechEngine& speech_engine();

// `speech_engine().speak(text)`: the body of one utterance thread.
void speak(std::string text);

}  // namespace kv::live::tts
