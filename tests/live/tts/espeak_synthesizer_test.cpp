// espeak-ng synthesizing real speech into memory: no audio device is needed.
#include "live/tts/espeak_synthesizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kv::live::tts {
namespace {

struct Synthesis {
  std::vector<short> samples;
};

// One engine per process: every test uses the same one, made with a Brazilian Portuguese locale.
class EspeakToMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    synthesis_ = new Synthesis;
    auto made = EspeakSynthesizer::create_to_memory("pt_BR.UTF-8", [](std::span<const short> s) {
      synthesis_->samples.insert(synthesis_->samples.end(), s.begin(), s.end());
    });
    ASSERT_TRUE(made) << made.error().chain();
    synth_ = std::move(*made).release();
  }
  static void TearDownTestSuite() {
    delete synth_;
    synth_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(synth_, nullptr);
    synthesis_->samples.clear();
  }
  // Samples of one text; an error fails the test.
  static std::vector<short> speak(std::string_view text) {
    synthesis_->samples.clear();
    Status s = synth_->speak_queued(text);
    EXPECT_TRUE(s) << s.error().chain();
    return synthesis_->samples;
  }
  static bool audible(const std::vector<short>& samples) {
    return std::any_of(samples.begin(), samples.end(), [](short v) { return v > 1000 || v < -1000; });
  }

  static inline Synthesis* synthesis_ = nullptr;
  static inline EspeakSynthesizer* synth_ = nullptr;
};

TEST_F(EspeakToMemory, SpeaksUtf8TextAsAudio) {
  EXPECT_EQ(synth_->voice_language(), "pt-br");
  EXPECT_GT(synth_->sample_rate(), 8000);
  const auto samples = speak("Olá, piloto! Frear vinte metros antes da curva três, você perdeu três décimos.");
  // A sentence of about a dozen words lasts more than a second.
  EXPECT_GT(samples.size(), static_cast<size_t>(synth_->sample_rate()));
  EXPECT_TRUE(audible(samples));
}

TEST_F(EspeakToMemory, TwoTextsInARowAreBothSpokenWhole) {
  const auto alone = speak("Frear antes da curva um.");
  synthesis_->samples.clear();
  ASSERT_TRUE(synth_->speak_queued("Frear antes da curva um."));
  ASSERT_TRUE(synth_->speak_queued("Acelerar mais cedo na saída."));
  const size_t both = synthesis_->samples.size();
  const auto second = speak("Acelerar mais cedo na saída.");
  // The first is not cut short by the second: together they last as long as each alone (give
  // or take a few samples of the joint).
  const double apart = static_cast<double>(alone.size() + second.size());
  EXPECT_NEAR(static_cast<double>(both), apart, apart * 0.01);
  EXPECT_TRUE(audible(second));
}

TEST_F(EspeakToMemory, AnItalianTextIsReadByTheLocaleVoice) {
  const auto samples = speak("Frena prima della curva tre, hai perso tre decimi.");
  EXPECT_TRUE(audible(samples));
  EXPECT_EQ(synth_->voice_language(), "pt-br");  // no voice change for the message's language
}

TEST_F(EspeakToMemory, IsTheOnlyEngineOfTheProcess) {
  auto second = EspeakSynthesizer::create_to_memory("it_IT.UTF-8", {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().outer(), "espeak-ng is already in use in this process");
}

}  // namespace
}  // namespace kv::live::tts
