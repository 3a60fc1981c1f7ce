/*
 * Checks the sector-level coaching messages. sector_feedback compares how long a live lap spends
 * in each sector, from its first to its last sample there, with the reference lap's time there
 * (its sample count over its sample rate). It names the worst sector once that loss reaches 500
 * ms. weak_sector_message flags a sector whose history holds at least two deltas averaging at
 * least half a second. Both tests include a case where the threshold is met only in 32-bit float
 * arithmetic.
 */
#include "live/coach/sector.hpp"

#include <gtest/gtest.h>

#include "live_fixtures.hpp"

namespace kv::live {
namespace {

using test::sample;

// Sectors S1 [0, 100] and S2 [100, 200]; the reference lap at 10 Hz spends `ref_n` samples in each.
CoachingPack two_sectors(int s1_n, int s2_n) {
  // With S2 starting at 100.5, a sample at exactly 100 counts only for S1.
  CoachingPack p;
  p.sectors = {{"S1", 0, 100}, {"S2", 100.5f, 200}};
  p.reference_lap.sample_rate_hz = 10;
  std::vector<float> d;
  // S1's reference distances are spread evenly over [0, 100) and S2's over [101, 200), so each
  // sector holds exactly s1_n or s2_n samples.
  for (int i = 0; i < s1_n; ++i) d.push_back(static_cast<float>(i) * 100.0f / static_cast<float>(s1_n));
  for (int i = 0; i < s2_n; ++i) d.push_back(101.0f + static_cast<float>(i) * 99.0f / static_cast<float>(s2_n));
  // Samples are stored in object form, as channel name mapped to an array of values.
  p.reference_lap.samples = {{"distance_m", d}};
  return p;
}

// A lap whose sector windows last `s1_ms` and `s2_ms` (first to last sample).
std::vector<LiveSample> lap(uint64_t s1_ms, uint64_t s2_ms) {
  // The 50 ms between the samples at 100 and 101 falls outside both sector windows.
  return {sample(0, 0), sample(s1_ms, 100), sample(s1_ms + 50, 101), sample(s1_ms + 50 + s2_ms, 199)};
}

TEST(SectorFeedback, NamesTheWorstSectorFrom500Ms) {
  CoachingPack p = two_sectors(20, 30);  // reference: 2.0 s and 3.0 s
  // S1 loses 2500 - 2000 = 500 ms and S2 loses 3700 - 3000 = 700 ms, so the larger loss names S2.
  auto m = sector_feedback(p, lap(2500, 3700), 6, Locale::Pt);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->headline, "S2");
  EXPECT_EQ(m->text_short, "S2: +700 ms vs ref");
  EXPECT_EQ(m->text_tts, "Setor S2: você perdeu cerca de 700 milissegundos em relação à referência.");
  EXPECT_EQ(m->mode, MessageKind::Diagnostic);
  EXPECT_EQ(m->priority, 4);
  EXPECT_EQ(m->ttl_ms, 5000u);
  EXPECT_FALSE(m->corner_id);
  EXPECT_EQ(m->lap_number, 6u);

  const std::array<std::pair<Locale, const char*>, 3> others{
      {{Locale::En, "Sector S2: you lost about 700 milliseconds versus the reference."},
       {Locale::Es, "Sector S2: perdiste unos 700 milisegundos respecto a la referencia."},
       {Locale::It, "Settore S2: hai perso circa 700 millisecondi rispetto al riferimento."}}};
  for (auto [locale, tts] : others) {
    auto o = sector_feedback(p, lap(2500, 3700), 6, locale);
    EXPECT_EQ(o->text_tts, tts);
    EXPECT_EQ(o->text_short, "S2: +700 ms vs ref");
    EXPECT_EQ(o->locale, locale_code(locale));
  }

  // The threshold is inclusive: a loss of exactly 500 ms in S1 still yields a message.
  EXPECT_EQ(sector_feedback(p, lap(2500, 3000), 6, Locale::En)->text_short, "S1: +500 ms vs ref");  // exactly 500
  EXPECT_FALSE(sector_feedback(p, lap(2450, 3450), 6, Locale::En));  // 450 ms each: below 500
  CoachingPack none = p;
  none.sectors.clear();
  // With no sectors, or with no reference samples, there is no message however large the loss.
  EXPECT_FALSE(sector_feedback(none, lap(9000, 9000), 6, Locale::En));
  CoachingPack no_ref = p;
  no_ref.reference_lap.samples = nullptr;
  EXPECT_FALSE(sector_feedback(no_ref, lap(9000, 9000), 6, Locale::En));
}

TEST(SectorFeedback, ThirtyTwoBitDelta) {
  // Lap 0.7 s against a reference of 2 samples at 10 Hz (0.2 s): 500 ms in 32-bit floats,
  // 499.99999 in 64-bit, which would give no message.
  CoachingPack p = two_sectors(2, 30);
  // 700 ms minus the reference's 2 samples at 10 Hz leaves the 500 ms loss.
  auto m = sector_feedback(p, lap(700, 3000), 1, Locale::En);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text_short, "S1: +500 ms vs ref");
}

TEST(WeakSector, NeedsTwoDeltasAveragingHalfASecond) {
  // S1 has only one delta, S3 averages about 0.47, and S9 has no history, so these three are
  // expected to give no message.
  SectorHistory h = {{"S1", {2.0f}},
                     {"S2", {0.4f, 0.6f}},
                     {"S3", {0.2f, 0.3f, 0.9f}},
                     {"S4", {0.003f, 0.997f}}};  // mean 0.5 in 32-bit floats, 0.49999999 in 64-bit
  EXPECT_FALSE(weak_sector_message(h, Locale::Pt, "S1", 2));
  EXPECT_FALSE(weak_sector_message(h, Locale::Pt, "S3", 2));
  EXPECT_FALSE(weak_sector_message(h, Locale::Pt, "S9", 2));
  EXPECT_TRUE(weak_sector_message(h, Locale::Pt, "S4", 2));
  auto m = weak_sector_message(h, Locale::Pt, "S2", 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->headline, "S2");
  EXPECT_EQ(m->text_short, "S2 fraco — mantém ritmo");
  EXPECT_EQ(m->text_tts, "Setor S2 fraco — mantém o ritmo nas próximas curvas.");
  EXPECT_EQ(m->mode, MessageKind::Predictive);
  EXPECT_EQ(m->priority, 4);
  EXPECT_EQ(m->ttl_ms, 4000u);
  EXPECT_FALSE(m->corner_id);
  EXPECT_EQ(m->lap_number, 2u);
  struct {
    Locale locale;
    const char *text_short, *text_tts;
  } cases[] = {
      {Locale::En, "S2 weak — keep the rhythm", "Sector S2 is weak — keep the rhythm through the next corners."},
      {Locale::Es, "S2 flojo — mantén el ritmo", "Sector S2 flojo — mantén el ritmo en las próximas curvas."},
      {Locale::It, "S2 debole — tieni il ritmo", "Settore S2 debole — tieni il ritmo nelle prossime curve."}};
  for (const auto& c : cases) {
    auto w = weak_sector_message(h, c.locale, "S2", 2);
    EXPECT_EQ(w->text_short, c.text_short);
    EXPECT_EQ(w->text_tts, c.text_tts);
    EXPECT_EQ(w->locale, locale_code(c.locale));
  }
}

}  // namespace
}  // namespace kv::live
