#pragma once
// The speech synthesizer on espeak-ng. espeak-ng keeps one engine per process, so at most one
// EspeakSynthesizer exists at a time. Its voice is chosen once, from the locale name given at
// creation, and never changed: every text is read by that voice, whatever its language.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "live/tts/synthesizer.hpp"
#include "support/result.hpp"

namespace kv::live::tts {

class EspeakSynthesizer final : public Synthesizer {
 public:
  // Receives the 16-bit mono samples of the synthesized speech, piece by piece.
  using SampleSink = std::function<void(std::span<const short> samples)>;

  // Plays through the audio device; texts are queued and spoken one after another while the
  // caller goes on.
  static Result<std::unique_ptr<EspeakSynthesizer>> create_playback(std::string_view locale_name);
  // Synthesizes into `sink`, synchronously, with no audio device.
  static Result<std::unique_ptr<EspeakSynthesizer>> create_to_memory(std::string_view locale_name, SampleSink sink);

  ~EspeakSynthesizer() override;
  EspeakSynthesizer(const EspeakSynthesizer&) = delete;
  EspeakSynthesizer& operator=(const EspeakSynthesizer&) = delete;

  Status speak_queued(std::string_view text) override;

  // The language of the voice in use ("pt-br", "en-gb"); the same for every text spoken.
  std::string voice_language() const;
  int sample_rate() const { return sample_rate_; }

 private:
  EspeakSynthesizer(SampleSink sink, int sample_rate);
  static Result<std::unique_ptr<EspeakSynthesizer>> create(bool to_memory, std::string_view locale_name,
                                                           SampleSink sink);
  friend struct EspeakCallbacks;  // espeak-ng's sample callback

  SampleSink sink_;
  int sample_rate_ = 0;
};

}  // namespace kv::live::tts
