// espeak-ng under a locale that names no language: the synthesizer's default voice is used.
#include "live/tts/espeak_synthesizer.hpp"

#include <gtest/gtest.h>

namespace kv::live::tts {
namespace {

TEST(EspeakDefaultVoice, ALocaleWithoutLanguageGetsTheDefaultVoice) {
  size_t samples = 0;
  auto made = EspeakSynthesizer::create_to_memory("C.UTF-8", [&](std::span<const short> s) { samples += s.size(); });
  ASSERT_TRUE(made) << made.error().chain();
  EXPECT_EQ((*made)->voice_language().substr(0, 2), "en");
  ASSERT_TRUE((*made)->speak_queued("Brake earlier into turn three."));
  EXPECT_GT(samples, 0u);
}

}  // namespace
}  // namespace kv::live::tts
