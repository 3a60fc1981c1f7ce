/*
 * Checks the live coach message builders. Each builder is called for every supported locale, and
 * its short text, spoken text and locale code are compared with fixed strings. Then its kind,
 * priority, lifetime, corner id and lap number are checked. Corner diagnostics turn a time loss
 * into a rounded braking distance or a millisecond figure, and positive messages turn a gain into
 * rounded tenths. The last test checks the key order of message_to_json, its string escaping and
 * that it leaves out absent fields.
 */
#include "live/coach/messages.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kv::live {
namespace {

// This order must match the column order of every Four array (pt, en, es, it), because
// expect_texts pairs them by index.
constexpr std::array<Locale, 4> kLocales{Locale::Pt, Locale::En, Locale::Es, Locale::It};

using Four = std::array<const char*, 4>;  // pt, en, es, it

// Builds the message once per locale with `make` and checks the short text, the spoken text (which
// must be present) and the locale code; `what` and the locale code label any failure.
void expect_texts(const char* what, const Four& shorts, const Four& tts,
                  const std::function<LiveCoachMessage(Locale)>& make) {
  for (size_t i = 0; i < 4; ++i) {
    LiveCoachMessage m = make(kLocales[i]);
    EXPECT_EQ(m.text_short, shorts[i]) << what << " " << locale_code(kLocales[i]);
    // Wrapping the expected text in an optional makes the check fail when text_tts is absent, not
    // only when its text differs.
    EXPECT_EQ(m.text_tts, std::optional<std::string>(tts[i])) << what << " " << locale_code(kLocales[i]);
    EXPECT_EQ(m.locale, locale_code(kLocales[i]));
  }
}

// Only the name, corner id and loss are set; the default id and name are the ones the expected
// sentences below quote.
CornerComparison worst(float loss_ms, uint32_t id = 3, std::string name = "Curva do Lago") {
  CornerComparison c;
  c.name = std::move(name);
  c.corner_id = id;
  c.loss_ms = loss_ms;
  return c;
}

// The third field is the severity that becomes the diagnostic's priority: 37 is above the cap of
// 10 and is cut to it, 3 passes through unchanged, and H13 gives advice with no distance in it.
const CornerFinding kH1{"H1", "Freada tarde demais", 37};
const CornerFinding kH2{"H2", "Freada cedo demais", 3};
const CornerFinding kH13{"H13", "Retomada de aceleração tardia", 12};

// The name is passed with spaces around it, and the expected texts show it trimmed.
TEST(CoachMessages, IntroInFourLanguages) {
  expect_texts("intro",
               {"Rita, estou aqui para te ajudar.", "Rita, I'm here to help you.", "Rita, estoy aquí para ayudarte.",
                "Rita, sono qui per aiutarti."},
               {"Rita, aqui é o engenheiro de pista. Estou aqui para te ajudar nesta sessão.",
                "Rita, this is your race engineer. I'm here to help you in this session.",
                "Rita, aquí el ingeniero de pista. Estoy aquí para ayudarte en esta sesión.",
                "Rita, qui l'ingegnere di pista. Sono qui per aiutarti in questa sessione."},
               [](Locale l) { return intro_message("  Rita ", l); });
  // When the name is blank after trimming, the texts open with each locale's generic word for the
  // driver; the substring before the first comma isolates that word.
  const Four headlines{"Engenheiro de pista", "Race engineer", "Ingeniero de pista", "Ingegnere di pista"};
  const Four words{"piloto", "driver", "piloto", "pilota"};
  for (size_t i = 0; i < 4; ++i) {
    auto m = intro_message("   ", kLocales[i]);
    EXPECT_EQ(m.headline, headlines[i]);
    EXPECT_EQ(m.text_short.substr(0, m.text_short.find(',')), words[i]);
    EXPECT_EQ(m.mode, MessageKind::Intro);
    EXPECT_EQ(m.priority, 2);
    EXPECT_EQ(m.ttl_ms, 5500u);
    // Intro messages carry neither a corner id nor a lap number, so both optionals stay empty.
    EXPECT_FALSE(m.corner_id);
    EXPECT_FALSE(m.lap_number);
  }
}

TEST(CoachMessages, CornerDiagnosticWithFinding) {
  // 160 ms lost is shown as 20 m; 20 ms would be 2.5 m, shown as the least 5 m.
  expect_texts("H1", {"Antecipe a frenagem ~20 m", "Brake earlier ~20 m", "Frena antes ~20 m", "Frena prima ~20 m"},
               {"Na Curva do Lago, antecipe a frenagem.", "At Curva do Lago, brake earlier.",
                "En Curva do Lago, frena antes.", "Alla Curva do Lago, frena prima."},
               [](Locale l) { return corner_diagnostic(worst(160), kH1, 4, l); });
  // A 20 ms loss gives 2.5 m, which is lifted to the 5 m floor.
  expect_texts("H2", {"Atrase a frenagem ~5 m", "Brake later ~5 m", "Frena más tarde ~5 m", "Frena più tardi ~5 m"},
               {"Na Curva do Lago, atrase a frenagem.", "At Curva do Lago, brake later.",
                "En Curva do Lago, frena más tarde.", "Alla Curva do Lago, frena più tardi."},
               [](Locale l) { return corner_diagnostic(worst(20), kH2, 4, l); });
  // The H13 advice has no distance in it, so even a 900 ms loss leaves the wording unchanged.
  expect_texts("H13",
               {"Acelere mais cedo na saída", "Pick up throttle earlier on exit", "Acelera antes en la salida",
                "Apri il gas prima in uscita"},
               {"Na Curva do Lago, acelere mais cedo na saída.",
                "At Curva do Lago, pick up the throttle earlier on exit.",
                "En Curva do Lago, acelera antes en la salida.", "Alla Curva do Lago, apri il gas prima in uscita."},
               [](Locale l) { return corner_diagnostic(worst(900), kH13, 4, l); });
  // 1 ms = 0.125 m: 123 ms -> 15.375 m -> 15; 132 ms -> 16.5 is a tie, so 133 ms -> 16.625 -> 17.
  EXPECT_EQ(corner_diagnostic(worst(123), kH1, 4, Locale::En).text_short, "Brake earlier ~15 m");
  EXPECT_EQ(corner_diagnostic(worst(133), kH1, 4, Locale::En).text_short, "Brake earlier ~17 m");

  // Corner id 0 shows that a diagnostic keeps its corner id even when it is zero, unlike the
  // warnings tested below.
  auto m = corner_diagnostic(worst(160, 0), kH1, 4, Locale::Pt);
  EXPECT_EQ(m.mode, MessageKind::Diagnostic);
  EXPECT_EQ(m.priority, 10);   // severity 37, at most 10
  EXPECT_EQ(m.corner_id, 0u);  // present even for corner 0
  EXPECT_EQ(m.headline, "Curva do Lago");
  EXPECT_EQ(m.ttl_ms, 5000u);
  EXPECT_EQ(m.lap_number, 4u);
  // H2's severity of 3 is below the cap, so it becomes the priority unchanged.
  EXPECT_EQ(corner_diagnostic(worst(160), kH2, 4, Locale::Pt).priority, 3);
}

TEST(CoachMessages, CornerDiagnosticWithoutFinding) {
  // With no finding, the loss itself is reported: 123.6 ms is rounded to 124 in both texts, and
  // the Italian short text writes "rif" where the others write "ref".
  expect_texts("loss", {"Perda 124 ms vs ref", "Loss 124 ms vs ref", "Pérdida 124 ms vs ref", "Perdita 124 ms vs rif"},
               {"Em Curva do Lago, você perdeu cerca de 124 milissegundos em relação à referência.",
                "At Curva do Lago, you lost about 124 milliseconds versus the reference.",
                "En Curva do Lago, perdiste unos 124 milisegundos respecto a la referencia.",
                "Alla Curva do Lago, hai perso circa 124 millisecondi rispetto al riferimento."},
               [](Locale l) { return corner_diagnostic(worst(123.6f), std::nullopt, 2, l); });
  auto m = corner_diagnostic(worst(123.6f, 0), std::nullopt, 2, Locale::It);
  // A diagnostic without a finding is expected at priority 5 here, whatever its corner id.
  EXPECT_EQ(m.priority, 5);
  EXPECT_EQ(m.corner_id, 0u);
}

TEST(CoachMessages, Warnings) {
  expect_texts("approach",
               {"Prepara travagem mais cedo", "Prepare to brake earlier", "Prepara la frenada antes",
                "Preparati a frenare prima"},
               {"Na Curva 1, prepara a travagem mais cedo.", "At Curva 1, prepare to brake earlier.",
                "En Curva 1, prepara la frenada antes.", "Alla Curva 1, preparati a frenare prima."},
               [](Locale l) { return approach_warning("Curva 1", 1, 3, l); });
  expect_texts("repeat",
               {"Perdeste tempo outra vez — foco travagem", "You lost time again — focus on braking",
                "Perdiste tiempo otra vez — foco en la frenada", "Hai perso tempo di nuovo — focus sulla frenata"},
               {"Na Curva 1, perdeste tempo outra vez. Foco na travagem.",
                "At Curva 1, you lost time again. Focus on braking.",
                "En Curva 1, perdiste tiempo otra vez. Foco en la frenada.",
                "Alla Curva 1, hai perso tempo di nuovo. Focus sulla frenata."},
               [](Locale l) { return repeat_loss_warning("Curva 1", 1, 3, l); });
  // Both builders must have exactly the same signature (name, corner id, lap, locale) for this
  // list of function pointers to deduce one type.
  for (auto make : {approach_warning, repeat_loss_warning}) {
    auto m = make("Curva 1", 1, 3, Locale::Pt);
    EXPECT_EQ(m.mode, MessageKind::Predictive);
    EXPECT_EQ(m.priority, 4);
    EXPECT_EQ(m.ttl_ms, 4000u);
    EXPECT_EQ(m.corner_id, 1u);
    EXPECT_EQ(m.lap_number, 3u);
    EXPECT_EQ(m.headline, "Curva 1");
    // Unlike corner_diagnostic, the warnings turn corner id 0 into an empty corner_id.
    EXPECT_FALSE(make("Zero", 0, 3, Locale::Pt).corner_id);  // corner 0 carries no id
  }
}

// The delta is negative for a gain: -1260 ms gives 1.26 s for the short text and 12.6 tenths for
// the spoken one.
TEST(CoachMessages, Positive) {
  // -1260 ms: 1.26 s shown as 1.3, and 12.6 tenths spoken as 13, with a point in every language.
  expect_texts("positive",
               {"Ganhou ~1.3 s — repita", "Gained ~1.3 s — repeat it", "Ganaste ~1.3 s — repítelo",
                "Hai guadagnato ~1.3 s — ripetilo"},
               {"Em Curva 2, você ganhou cerca de 13 décimas. Repita o mesmo.",
                "At Curva 2, you gained about 13 tenths. Repeat the same.",
                "En Curva 2, ganaste unas 13 décimas. Repite lo mismo.",
                "Alla Curva 2, hai guadagnato circa 13 decimi. Ripeti lo stesso."},
               [](Locale l) { return positive_message("Curva 2", 2, -1260, 5, l); });
  // -220 ms is 0.22 s, which is shown as 0.2 s.
  EXPECT_EQ(positive_message("Curva 2", 2, -220, 5, Locale::En).text_short, "Gained ~0.2 s — repeat it");
  // A gain under 0.1 s is shown as 0.1 s (1 tenth).
  auto small = positive_message("Curva 0", 0, -30, 5, Locale::En);
  EXPECT_EQ(small.text_short, "Gained ~0.1 s — repeat it");
  // The spoken text keeps the plural "tenths" even for a count of 1.
  EXPECT_EQ(small.text_tts, "At Curva 0, you gained about 1 tenths. Repeat the same.");
  EXPECT_EQ(small.mode, MessageKind::Positive);
  EXPECT_EQ(small.priority, 3);
  EXPECT_EQ(small.ttl_ms, 4000u);
  // Positive messages keep corner id 0, as diagnostics do.
  EXPECT_EQ(small.corner_id, 0u);
  EXPECT_EQ(small.lap_number, 5u);
}

// The expected key list is not alphabetical, so this check relies on message_to_json keeping
// insertion order. The absent corner_id and lap_number must not appear at all, not even as null.
TEST(CoachMessages, JsonKeysInOrderWithoutAbsentFields) {
  auto intro = message_to_json(intro_message("Rita", Locale::En));
  std::vector<std::string> keys;
  for (auto& [k, v] : intro.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "mode", "priority", "headline", "text_short", "text_tts",
                                            "locale", "ttl_ms"}));
  EXPECT_EQ(
      intro.dump(),
      R"({"schema":"orvanta.live_coach_message.v1","mode":"intro","priority":2,"headline":"Race engineer",)"
      R"("text_short":"Rita, I'm here to help you.","text_tts":"Rita, this is your race engineer. I'm here to help )"
      R"(you in this session.","locale":"en","ttl_ms":5500})");
  // The headline has embedded quotes, to check that dump escapes them in both the headline and the
  // spoken text. corner_id 0 is written between priority and headline, and lap_number comes last.
  auto diag = message_to_json(corner_diagnostic(worst(160, 0, "A \"quoted\" bend"), kH1, 9, Locale::Pt));
  EXPECT_EQ(diag.dump(),
            R"({"schema":"orvanta.live_coach_message.v1","mode":"diagnostic","priority":10,"corner_id":0,)"
            R"("headline":"A \"quoted\" bend","text_short":"Antecipe a frenagem ~20 m",)"
            R"("text_tts":"Na A \"quoted\" bend, antecipe a frenagem.","locale":"pt","ttl_ms":5000,"lap_number":9})");
  // With a nullopt spoken text, text_tts is left out of the JSON. This message comes out
  // predictive, at priority 4 and with a 4000 ms lifetime, and corner 0 gives no corner_id key.
  auto warn = message_to_json(build_coach_message("S2", 0, 7, "x", std::nullopt, Locale::Es));
  EXPECT_EQ(warn.dump(),
            R"({"schema":"orvanta.live_coach_message.v1","mode":"predictive","priority":4,"headline":"S2",)"
            R"("text_short":"x","locale":"es","ttl_ms":4000,"lap_number":7})");
  EXPECT_EQ(message_to_json(positive_message("c", 1, -300, 1, Locale::It))["mode"], "positive");
}

}  // namespace
}  // namespace kv::live
