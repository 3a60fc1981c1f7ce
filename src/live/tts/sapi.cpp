#include "live/tts/sapi.hpp"

#include "live/tts/espeak_synthesizer.hpp"
#include "live/tts/voice_locale.hpp"
#include "support/log.hpp"

namespace kv::live::tts {

void SpeechEngine::speak(std::string text) {
  // Several utterance threads may arrive together: the first makes the synthesizer, the others
  // wait for it. A failed creation leaves nothing, and is never tried again.
  std::call_once(created_, [this] {
    if (factory_) synthesizer_ = factory_();
  });
  std::lock_guard lock(mutex_);
  if (!synthesizer_) {
    log::warn(kTarget, "TTS indisponível neste sistema");
    return;
  }
  if (Status spoken = synthesizer_->speak_queued(text); !spoken) {
    log::warn(kTarget, "TTS speak: {}", spoken.error().chain());
  }
}

SpeechEngine& speech_engine() {
  // espeak-ng is one engine per process, so its owner is process-wide too; never destroyed,
  // so no utterance thread outlives it at exit.
  static SpeechEngine* engine = new SpeechEngine([]() -> std::unique_ptr<Synthesizer> {
    auto made = EspeakSynthesizer::create_playback(system_locale_name());
    if (!made) return nullptr;  // no log: the utterances report it
    return std::move(*made);
  });
  return *engine;
}

void speak(std::string text) { speech_engine().speak(std::move(text)); }

}  // namespace kv::live::tts
