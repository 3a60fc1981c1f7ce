/*
 * Checks which text of a coach message is said aloud and on which thread. spoken_text is tried
 * over a table of mode, kind, brake and the two texts. speak_message must return false without
 * touching the engine when nothing is to be spoken. Otherwise it starts one thread per message,
 * and the threads reach the synthesizer one after another in call order.
 */
#include "live/tts/spoken_message.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "recording_synthesizer.hpp"

namespace kv::live::tts {
namespace {

using test::Recording;
using test::recording_engine;

// Headline, locale and ttl are fixed, so each case differs only in kind and the two texts.
LiveCoachMessage message(MessageKind kind, std::string text_short, std::optional<std::string> text_tts) {
  LiveCoachMessage m;
  m.mode = kind;
  m.headline = "Curva 1";
  m.text_short = std::move(text_short);
  m.text_tts = std::move(text_tts);
  m.locale = "pt";
  m.ttl_ms = 4000;
  return m;
}

TEST(SpokenText, BrakeRuleModeAndText) {
  struct Case {
    const char* name;
    CoachMode mode;
    MessageKind kind;
    float brake_pct;
    const char* text_short;
    std::optional<std::string> text_tts;
    std::optional<std::string> expected;
  };
  const auto P = MessageKind::Predictive;
  const auto I = MessageKind::Intro;
  const auto F = CoachMode::Full;
  // From the rows: at 30 % brake a predictive text is spoken and at 30.01 % it is not, a
  // diagnostic at full brake is silent and an intro is spoken at any brake. A missing text_tts
  // falls back to text_short. Text made only of spaces, tabs or no-break spaces gives nothing, and
  // blanks around a real text are kept.
  const Case cases[] = {
      {"full, no brake", F, P, 0, "Frear antes", "Frear 20 metros antes", "Frear 20 metros antes"},
      {"brake at 30 % is spoken", F, P, 30, "curto", "longo", "longo"},
      {"brake beyond 30 % is not", F, P, 30.01f, "curto", "longo", std::nullopt},
      {"full brake", F, MessageKind::Diagnostic, 100, "curto", "longo", std::nullopt},
      {"the greeting whatever the brake", F, I, 100, "Olá", "Olá, piloto", "Olá, piloto"},
      {"positive at 10 %", F, MessageKind::Positive, 10, "curto", "longo", "longo"},
      {"text mode never speaks", CoachMode::Text, P, 0, "curto", "longo", std::nullopt},
      {"off never speaks", CoachMode::Off, I, 0, "curto", "longo", std::nullopt},
      {"no speech text: the short text", F, P, 0, "Frear antes", std::nullopt, "Frear antes"},
      {"blank speech text is not spoken", F, P, 0, "Frear antes", " \t\u00a0", std::nullopt},
      {"blank short text without speech text", F, P, 0, "   ", std::nullopt, std::nullopt},
      {"empty", F, I, 0, "", "", std::nullopt},
      {"blanks around are kept", F, P, 0, "x", " Frear antes ", " Frear antes "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spoken_text(message(c.kind, c.text_short, c.text_tts), c.mode, c.brake_pct), c.expected) << c.name;
  }
}

TEST(SpeakMessage, StartsNoThreadForAMessageThatIsNotSpoken) {
  auto r = std::make_shared<Recording>();
  SpeechEngine& engine = recording_engine(r);
  // Brake 80 % in Full mode, and Text mode at any brake, give no spoken text, so false comes back
  // before the factory runs.
  EXPECT_FALSE(speak_message(engine, message(MessageKind::Predictive, "curto", "longo"), CoachMode::Full, 80));
  EXPECT_FALSE(speak_message(engine, message(MessageKind::Predictive, "curto", "longo"), CoachMode::Text, 0));
  EXPECT_EQ(r->created, 0);  // not even the synthesizer was looked for
}

TEST(SpeakMessage, OneThreadPerMessageTakingTurnsAtTheMutex) {
  auto r = std::make_shared<Recording>();
  // Held from the start, so the first hand-over blocks inside speak_queued and the test can see
  // whether a second one gets in meanwhile.
  r->held = true;
  SpeechEngine& engine = recording_engine(r);

  // The caller (the live loop) goes on while the first hand-over is held inside the synthesizer.
  ASSERT_TRUE(speak_message(engine, message(MessageKind::Intro, "Olá", "Olá, piloto"), CoachMode::Full, 90));
  ASSERT_TRUE(r->wait_started(1));
  ASSERT_TRUE(speak_message(engine, message(MessageKind::Predictive, "Frear", "Frear antes"), CoachMode::Full, 0));
  // The second utterance waits for the mutex: it has not reached the synthesizer.
  EXPECT_FALSE(r->wait_started(2, std::chrono::milliseconds(100)));

  // Releasing lets the first hand-over finish; the second then gets the synthesizer, and wait_done
  // waits for both texts with none still inside.
  r->release();
  ASSERT_TRUE(r->wait_done(2));
  std::lock_guard lock(r->mutex);
  EXPECT_EQ(r->texts, (std::vector<std::string>{"Olá, piloto", "Frear antes"}));  // the second after the first
  EXPECT_EQ(r->most_inside, 1);
  EXPECT_EQ(r->created, 1);
  ASSERT_EQ(r->threads.size(), 2u);
  // Two different thread ids, neither of them the test's own, show that each message ran on a
  // thread of its own.
  EXPECT_NE(r->threads[0], r->threads[1]);
  EXPECT_NE(r->threads[0], std::this_thread::get_id());
  EXPECT_NE(r->threads[1], std::this_thread::get_id());
}

}  // namespace
}  // namespace kv::live::tts
