/*
 * Drives SpeechEngine through the recording synthesizer. Threads calling speak together must build
 * one synthesizer and hand texts over one at a time. A factory that makes nothing must make every
 * utterance warn without being asked again. A refused text is logged and the next one is still
 * spoken, and texts must reach the synthesizer byte for byte.
 */
#include "live/tts/sapi.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "recording_synthesizer.hpp"

namespace kv::live::tts {
namespace {

using test::Recording;
using test::recording_engine;

// The whole warning line as the log capture prints it, with the leading space and the target;
// log.count counts it once per failed utterance.
constexpr std::string_view kUnavailable = " WARN orvanta_client_lib::live::tts::sapi: TTS indisponível neste sistema";

TEST(SpeechEngine, MakesTheSynthesizerOnceForThreadsArrivingTogether) {
  auto r = std::make_shared<Recording>();
  SpeechEngine& engine = recording_engine(r);
  std::vector<std::thread> threads;
  // Eight threads speak at once; created staying at 1 shows the lazy creation of the synthesizer
  // is guarded against the race.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&engine, i] { engine.speak("texto " + std::to_string(i)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(r->created, 1);
  EXPECT_EQ(r->texts.size(), 8u);
  EXPECT_EQ(r->most_inside, 1);  // one hand-over at a time
}

TEST(SpeechEngine, WithoutASynthesizerEveryUtteranceWarnsAndNoneLooksAgain) {
  kv::test::LogCapture log;
  auto r = std::make_shared<Recording>();
  SpeechEngine& engine = recording_engine(r, /*works=*/false);
  engine.speak("primeira");
  engine.speak("segunda");
  engine.speak("terceira");
  // The factory ran once although it returned nothing: the missing synthesizer is remembered, yet
  // each of the three calls still logs the warning.
  EXPECT_EQ(r->created, 1);
  EXPECT_EQ(log.count(kUnavailable), 3u);
}

TEST(SpeechEngine, ARejectedTextIsLoggedAndTheNextIsSpoken) {
  kv::test::LogCapture log;
  auto r = std::make_shared<Recording>();
  r->reject = "recusado";
  SpeechEngine& engine = recording_engine(r);
  engine.speak("recusado");
  engine.speak("aceito");
  EXPECT_EQ(r->texts, (std::vector<std::string>{"recusado", "aceito"}));
  EXPECT_EQ(log.count(" WARN orvanta_client_lib::live::tts::sapi: TTS speak: the synthesizer refused the text\n"), 1u);
  EXPECT_FALSE(log.contains("TTS indisponível"));
}

TEST(SpeechEngine, HandsTheTextOverUnchanged) {
  auto r = std::make_shared<Recording>();
  SpeechEngine& engine = recording_engine(r);
  engine.speak("  Frear 20 m antes — curva 3  ");
  EXPECT_EQ(r->texts, (std::vector<std::string>{"  Frear 20 m antes — curva 3  "}));
}

}  // namespace
}  // namespace kv::live::tts
