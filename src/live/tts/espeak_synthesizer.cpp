#include "live/tts/espeak_synthesizer.hpp"

#include <espeak-ng/espeak_ng.h>

#include <array>
#include <atomic>
#include <cstring>

#include "live/tts/voice_locale.hpp"

namespace kv::live::tts {
namespace {

// espeak-ng's engine is process-wide: this marks it as taken by a live EspeakSynthesizer.
std::atomic<bool> g_engine_taken{false};

std::string status_text(espeak_ng_STATUS status) {
  std::array<char, 512> buffer{};
  espeak_ng_GetStatusCodeMessage(status, buffer.data(), buffer.size());
  return buffer.data();
}

// The language of espeak-ng's current voice; empty when none is set. espeak-ng's language list
// starts each entry with a priority byte.
std::string current_voice_language() {
  const espeak_VOICE* voice = espeak_GetCurrentVoice();
  if (!voice || !voice->languages) return {};
  const char* name = voice->languages;
  while (*name && static_cast<unsigned char>(*name) < 0x20) ++name;
  return name;
}

// The locale's voice when espeak-ng has it, else espeak-ng's default voice.
Status choose_voice(std::string_view locale_name) {
  for (const std::string& language : voice_languages_for_locale(locale_name)) {
    espeak_VOICE selector;
    std::memset(&selector, 0, sizeof selector);
    selector.languages = language.c_str();
    if (espeak_ng_SetVoiceByProperties(&selector) == ENS_OK) break;
  }
  if (current_voice_language().empty()) {
    if (espeak_ng_STATUS s = espeak_ng_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE); s != ENS_OK) {
      return fail(status_text(s));
    }
  }
  return ok();
}

}  // namespace

struct EspeakCallbacks {
  // Synchronous synthesis hands the samples over here; `user_data` is the synthesizer.
  static int on_samples(short* samples, int count, espeak_EVENT* events) {
    auto* self = events ? static_cast<EspeakSynthesizer*>(events->user_data) : nullptr;
    if (self && self->sink_ && samples && count > 0) {
      self->sink_(std::span<const short>(samples, static_cast<size_t>(count)));
    }
    return 0;  // go on synthesizing
  }
};

EspeakSynthesizer::EspeakSynthesizer(SampleSink sink, int sample_rate)
    : sink_(std::move(sink)), sample_rate_(sample_rate) {}

EspeakSynthesizer::~EspeakSynthesizer() {
  espeak_ng_Terminate();
  g_engine_taken.store(false);
}

Result<std::unique_ptr<EspeakSynthesizer>> EspeakSynthesizer::create_playback(std::string_view locale_name) {
  return create(false, locale_name, {});
}

Result<std::unique_ptr<EspeakSynthesizer>> EspeakSynthesizer::create_to_memory(std::string_view locale_name,
                                                                               SampleSink sink) {
  return create(true, locale_name, std::move(sink));
}

Result<std::unique_ptr<EspeakSynthesizer>> EspeakSynthesizer::create(bool to_memory, std::string_view locale_name,
                                                                     SampleSink sink) {
  if (g_engine_taken.exchange(true)) return fail("espeak-ng is already in use in this process");
  // A half-made engine stays taken: espeak-ng cannot be shut down safely before its output is
  // up, and a failed creation is never tried again anyway.
  auto give_up = [](std::string why) { return fail(std::move(why)); };
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT context = nullptr;
  if (espeak_ng_STATUS s = espeak_ng_Initialize(&context); s != ENS_OK) {
    espeak_ng_ClearErrorContext(&context);
    return give_up(status_text(s));
  }
  // Playback: asynchronous, texts queue up inside espeak-ng and play one after another.
  const auto mode = to_memory ? ENOUTPUT_MODE_SYNCHRONOUS : ENOUTPUT_MODE_SPEAK_AUDIO;
  if (espeak_ng_STATUS s = espeak_ng_InitializeOutput(mode, 0, nullptr); s != ENS_OK) {
    return give_up(status_text(s));
  }
  if (to_memory) espeak_SetSynthCallback(&EspeakCallbacks::on_samples);
  if (Status voice = choose_voice(locale_name); !voice) return give_up(voice.error().outer());
  return std::unique_ptr<EspeakSynthesizer>(new EspeakSynthesizer(std::move(sink), espeak_ng_GetSampleRate()));
}

std::string EspeakSynthesizer::voice_language() const { return current_voice_language(); }

Status EspeakSynthesizer::speak_queued(std::string_view text) {
  const std::string owned(text);  // espeak-ng reads up to the terminating zero
  espeak_ng_STATUS s = espeak_ng_Synthesize(owned.c_str(), owned.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                            nullptr, this);
  if (s != ENS_OK) return fail(status_text(s));
  return ok();
}

}  // namespace kv::live::tts
