// The replay harness: a synthetic driver goes three laps round the test track, fed through the
// loop's step function at 50 ms with the script's clock, and every coach message comes out in order.
#include <gtest/gtest.h>

#include <optional>

#include "loop_harness.hpp"

namespace kv::live {
namespace {

using test::CornerDrive;

// Appends `lap` to `drive`, 50 ms after its last sample.
void append(std::vector<LiveSample>& drive, std::vector<LiveSample> lap) {
  uint64_t shift = drive.empty() ? 0 : drive.back().t_ms + 50 - lap.front().t_ms;
  for (auto& s : lap) {
    s.t_ms += shift;
    drive.push_back(s);
  }
}

// Two seconds stopped on the S2 straight, at 380 m (outside every corner window).
std::vector<LiveSample> with_stop_in_s2(std::vector<LiveSample> lap) {
  std::vector<LiveSample> out;
  uint64_t shift = 0;
  for (auto s : lap) {
    if (shift == 0 && s.distance_m > 380) {
      for (int k = 1; k <= 40; ++k) {
        LiveSample stop = out.back();
        stop.t_ms += 50;
        stop.speed_kph = 0;
        stop.throttle_pct = 0;
        out.push_back(stop);
      }
      shift = 2000;
    }
    s.t_ms += shift;
    out.push_back(s);
  }
  return out;
}

// Lap 1 brakes 35 m late into Curva 1; lap 2 takes Curva 1 faster than the reference and stops on
// the S2 straight; lap 3 is the reference's; the first sample of lap 4 closes lap 3.
std::vector<LiveSample> three_laps() {
  auto ref = test::reference_drive();
  auto late = ref;
  late[0] = {175, 210, 240, 60};
  auto quick = ref;
  quick[0] = {150, 210, 215, 110};
  std::vector<LiveSample> drive;
  append(drive, test::drive_lap(late, 0, 1));
  append(drive, with_stop_in_s2(test::drive_lap(quick, 0, 2)));
  append(drive, test::drive_lap(ref, 0, 3));
  append(drive, {test::drive_lap(ref, 0, 4).front()});
  return drive;
}

struct Expected {
  std::string kind, headline, text_short;
  std::optional<uint32_t> corner_id, lap;
};

struct Replayed {
  std::vector<nlohmann::ordered_json> hints;
  std::vector<test::Spoken> spoken;
  size_t ticks = 0, positions = 0;
  std::vector<bool> revealed_first;
  std::vector<nlohmann::ordered_json> statuses;
};

Replayed replay(Locale locale, CoachMode mode) {
  test::LoopHarness h;
  test::cache_test_ring();
  h.start(mode, "Ana", locale);
  auto drive = three_laps();
  h.feed(drive);
  EXPECT_TRUE(h.run_all());
  return {h.payloads("live:hint"),  h.spoken, drive.size(), h.payloads("live:position").size(), h.hint_after_reveal,
          h.payloads("live:status")};
}

void expect_messages(const Replayed& r, const std::vector<Expected>& expected, std::string_view locale) {
  ASSERT_EQ(r.hints.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& m = r.hints[i];
    const auto& e = expected[i];
    SCOPED_TRACE("message " + std::to_string(i) + ": " + m.dump());
    EXPECT_EQ(m["schema"], "orvanta.live_coach_message.v1");
    EXPECT_EQ(m["mode"], e.kind);
    EXPECT_EQ(m["headline"], e.headline);
    EXPECT_EQ(m["text_short"], e.text_short);
    EXPECT_EQ(m["locale"], locale);
    EXPECT_EQ(m.contains("corner_id") ? std::optional<uint32_t>(m["corner_id"]) : std::nullopt, e.corner_id);
    EXPECT_EQ(m.contains("lap_number") ? std::optional<uint32_t>(m["lap_number"]) : std::nullopt, e.lap);
  }
}

TEST(Replay, ThreeLapsInEnglish) {
  Replayed r = replay(Locale::En, CoachMode::Full);
  expect_messages(r,
                  {
                      {"intro", "Race engineer", "Ana, I'm here to help you.", std::nullopt, std::nullopt},
                      {"diagnostic", "Curva 1", "Brake earlier ~156 m", 1, 1},
                      {"predictive", "Curva 1", "Prepare to brake earlier", 1, 2},
                      {"diagnostic", "S2", "S2: +1900 ms vs ref", std::nullopt, 2},
                      {"positive", "Curva 1", "Gained ~0.8 s — repeat it", 1, 3},
                      {"predictive", "S2", "S2 weak — keep the rhythm", std::nullopt, 3},
                  },
                  "en");
  EXPECT_EQ(r.hints[0]["text_tts"], "Ana, this is your race engineer. I'm here to help you in this session.");
  EXPECT_EQ(r.hints[4]["text_tts"], "At Curva 1, you gained about 8 tenths. Repeat the same.");
  // One position per tick; each hint revealed the overlay first; the pack's status came once.
  EXPECT_EQ(r.positions, r.ticks);
  EXPECT_EQ(r.revealed_first, std::vector<bool>(6, true));
  ASSERT_EQ(r.statuses.size(), 1u);
  EXPECT_EQ(r.statuses[0].dump(), R"({"active":true,"track_id":"test_ring","mode":"diagnostic"})");
  // Every message went to speech with the tick's mode and brake; the speaker chooses.
  ASSERT_EQ(r.spoken.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(message_to_json(r.spoken[i].message), r.hints[i]);
    EXPECT_EQ(r.spoken[i].mode, CoachMode::Full);
    EXPECT_GE(r.spoken[i].brake_pct, 0.0f);
  }
}

TEST(Replay, ThreeLapsInPortuguese) {
  Replayed r = replay(Locale::Pt, CoachMode::Text);
  expect_messages(r,
                  {
                      {"intro", "Engenheiro de pista", "Ana, estou aqui para te ajudar.", std::nullopt, std::nullopt},
                      {"diagnostic", "Curva 1", "Antecipe a frenagem ~156 m", 1, 1},
                      {"predictive", "Curva 1", "Prepara travagem mais cedo", 1, 2},
                      {"diagnostic", "S2", "S2: +1900 ms vs ref", std::nullopt, 2},
                      {"positive", "Curva 1", "Ganhou ~0.8 s — repita", 1, 3},
                      {"predictive", "S2", "S2 fraco — mantém ritmo", std::nullopt, 3},
                  },
                  "pt");
  EXPECT_EQ(r.hints[3]["text_tts"], "Setor S2: você perdeu cerca de 1900 milissegundos em relação à referência.");
  ASSERT_EQ(r.spoken.size(), 6u);
  EXPECT_EQ(r.spoken[0].mode, CoachMode::Text);
}

// Without a pack there is nothing to compare with: only the greeting, and positions without a corner.
TEST(Replay, WithoutAPackOnlyTheGreeting) {
  test::LoopHarness h;
  h.start(CoachMode::Text, "Ana", Locale::En);
  h.feed(three_laps());
  ASSERT_TRUE(h.run_all());
  auto hints = h.payloads("live:hint");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0]["mode"], "intro");
  for (const auto& p : h.payloads("live:position")) EXPECT_TRUE(p["corner_id"].is_null());
}

}  // namespace
}  // namespace kv::live
