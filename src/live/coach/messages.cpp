/*
 * Builds the coach's LiveCoachMessage records from fixed four-language text tables. `pick` chooses
 * a table entry by locale, and `fill` puts names and numbers into it through fmt. The approach and
 * repeat warnings share build_coach_message. The greeting, the corner diagnostic and the positive
 * message each set their own mode, priority and lifetime. message_to_json turns any of these
 * records into JSON.
 */
#include "live/coach/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "support/text.hpp"

namespace kv::live {
namespace {

// One text per language, in the order pt, en, es, it.
using Texts = std::array<std::string_view, 4>;

// Indexes by the Locale's underlying value, so the enum's order must match the pt, en, es, it
// order of every table.
std::string_view pick(const Texts& texts, Locale locale) { return texts[static_cast<size_t>(locale)]; }

// Fills the placeholders of a table text: "{}" a text unchanged, "{:.0f}" / "{:.1f}" a number
// with 0 or 1 decimals (always a point, no grouping, in every language).
template <class... A>
std::string fill(std::string_view pattern, A&&... args) {
  // The pattern is checked at run time, because it comes from a table. A placeholder that does not
  // fit its argument makes fmt throw fmt::format_error.
  return fmt::vformat(pattern, fmt::make_format_args(args...));
}

// Greeted in place of a driver name that is blank after trimming.
constexpr Texts kDriverWord{"piloto", "driver", "piloto", "pilota"};
constexpr Texts kIntroHeadline{"Engenheiro de pista", "Race engineer", "Ingeniero de pista", "Ingegnere di pista"};
constexpr Texts kIntroShort{"{}, estou aqui para te ajudar.", "{}, I'm here to help you.",
                            "{}, estoy aquí para ayudarte.", "{}, sono qui per aiutarti."};
constexpr Texts kIntroTts{"{}, aqui é o engenheiro de pista. Estou aqui para te ajudar nesta sessão.",
                          "{}, this is your race engineer. I'm here to help you in this session.",
                          "{}, aquí el ingeniero de pista. Estoy aquí para ayudarte en esta sesión.",
                          "{}, qui l'ingegnere di pista. Sono qui per aiutarti in questa sessione."};

// The short braking texts take the metres from corner_diagnostic. The spoken ones take only the
// corner name.
constexpr Texts kH1Short{"Antecipe a frenagem ~{:.0f} m", "Brake earlier ~{:.0f} m", "Frena antes ~{:.0f} m",
                         "Frena prima ~{:.0f} m"};
constexpr Texts kH1Tts{"Na {}, antecipe a frenagem.", "At {}, brake earlier.", "En {}, frena antes.",
                       "Alla {}, frena prima."};
constexpr Texts kH2Short{"Atrase a frenagem ~{:.0f} m", "Brake later ~{:.0f} m", "Frena más tarde ~{:.0f} m",
                         "Frena più tardi ~{:.0f} m"};
constexpr Texts kH2Tts{"Na {}, atrase a frenagem.", "At {}, brake later.", "En {}, frena más tarde.",
                       "Alla {}, frena più tardi."};
// The H13 short text has no placeholder and is copied without formatting.
constexpr Texts kH13Short{"Acelere mais cedo na saída", "Pick up throttle earlier on exit",
                          "Acelera antes en la salida", "Apri il gas prima in uscita"};
constexpr Texts kH13Tts{"Na {}, acelere mais cedo na saída.", "At {}, pick up the throttle earlier on exit.",
                        "En {}, acelera antes en la salida.", "Alla {}, apri il gas prima in uscita."};

// Used when the worst corner has no finding. The short text shows only the milliseconds, and the
// spoken one shows the corner name and then the milliseconds.
constexpr Texts kLossShort{"Perda {:.0f} ms vs ref", "Loss {:.0f} ms vs ref", "Pérdida {:.0f} ms vs ref",
                           "Perdita {:.0f} ms vs rif"};
constexpr Texts kLossTts{"Em {}, você perdeu cerca de {:.0f} milissegundos em relação à referência.",
                         "At {}, you lost about {:.0f} milliseconds versus the reference.",
                         "En {}, perdiste unos {:.0f} milisegundos respecto a la referencia.",
                         "Alla {}, hai perso circa {:.0f} millisecondi rispetto al riferimento."};

// The approach and repeat tables go through build_coach_message: the short text is copied as is,
// and only the spoken text receives the corner name.
constexpr Texts kApproachShort{"Prepara travagem mais cedo", "Prepare to brake earlier", "Prepara la frenada antes",
                               "Preparati a frenare prima"};
constexpr Texts kApproachTts{"Na {}, prepara a travagem mais cedo.", "At {}, prepare to brake earlier.",
                             "En {}, prepara la frenada antes.", "Alla {}, preparati a frenare prima."};

constexpr Texts kRepeatShort{"Perdeste tempo outra vez — foco travagem", "You lost time again — focus on braking",
                             "Perdiste tiempo otra vez — foco en la frenada",
                             "Hai perso tempo di nuovo — focus sulla frenata"};
constexpr Texts kRepeatTts{
    "Na {}, perdeste tempo outra vez. Foco na travagem.", "At {}, you lost time again. Focus on braking.",
    "En {}, perdiste tiempo otra vez. Foco en la frenada.", "Alla {}, hai perso tempo di nuovo. Focus sulla frenata."};

// The short text shows the gain in seconds with one decimal. The spoken text shows the same gain
// in whole tenths.
constexpr Texts kPositiveShort{"Ganhou ~{:.1f} s — repita", "Gained ~{:.1f} s — repeat it",
                               "Ganaste ~{:.1f} s — repítelo", "Hai guadagnato ~{:.1f} s — ripetilo"};
constexpr Texts kPositiveTts{"Em {}, você ganhou cerca de {:.0f} décimas. Repita o mesmo.",
                             "At {}, you gained about {:.0f} tenths. Repeat the same.",
                             "En {}, ganaste unas {:.0f} décimas. Repite lo mismo.",
                             "Alla {}, hai guadagnato circa {:.0f} decimi. Ripeti lo stesso."};

// Lowest distance shown in a braking diagnostic, metres; 1 ms of loss counts as 0.125 m.
constexpr float kMinShownMetres = 5.0f;
// With this factor, a 120 ms loss is shown as 15 m.
constexpr float kMetresPerMs = 0.125f;
// The smallest gain reported, in seconds. It is also used when the stored delta is zero or
// positive.
constexpr float kLeastGainS = 0.1f;

}  // namespace

std::string_view message_kind_text(MessageKind kind) {
  switch (kind) {
    case MessageKind::Diagnostic: return "diagnostic";
    case MessageKind::Positive: return "positive";
    case MessageKind::Intro: return "intro";
    // Predictive breaks out to the shared return below, which also answers for any value outside
    // the four enumerators.
    case MessageKind::Predictive: break;
  }
  return "predictive";
}

nlohmann::ordered_json message_to_json(const LiveCoachMessage& m) {
  // ordered_json keeps insertion order, so the keys come out in the order they are written here.
  nlohmann::ordered_json j;
  j["schema"] = m.schema;
  // The mode goes out as its text name, not as the enum's number.
  j["mode"] = message_kind_text(m.mode);
  j["priority"] = m.priority;
  if (m.corner_id) j["corner_id"] = *m.corner_id;
  j["headline"] = m.headline;
  j["text_short"] = m.text_short;
  if (m.text_tts) j["text_tts"] = *m.text_tts;
  j["locale"] = m.locale;
  j["ttl_ms"] = m.ttl_ms;
  if (m.lap_number) j["lap_number"] = *m.lap_number;
  return j;
}

LiveCoachMessage build_coach_message(std::string_view headline, uint32_t corner_id, uint32_t lap_number,
                                     std::string_view text_short, std::optional<std::string> text_tts, Locale locale) {
  LiveCoachMessage m;
  m.mode = MessageKind::Predictive;
  m.priority = 4;
  // A corner id of 0 leaves the optional empty, so message_to_json writes no corner_id key.
  if (corner_id != 0) m.corner_id = corner_id;
  m.headline = std::string(headline);
  m.text_short = std::string(text_short);
  m.text_tts = std::move(text_tts);
  // Stores the language code text, not the enum.
  m.locale = std::string(locale_code(locale));
  m.ttl_ms = 4000;
  // The lap number is always set here, even though corner_id may be absent.
  m.lap_number = lap_number;
  return m;
}

LiveCoachMessage intro_message(std::string_view driver_name, Locale locale) {
  // An empty name, or one made only of whitespace, falls back to the language's word for driver.
  std::string_view name = trim_unicode_whitespace(driver_name);
  if (name.empty()) name = pick(kDriverWord, locale);
  // The greeting carries neither a corner_id nor a lap_number, so neither key appears in its JSON.
  LiveCoachMessage m;
  m.mode = MessageKind::Intro;
  m.priority = 2;
  m.headline = std::string(pick(kIntroHeadline, locale));
  m.text_short = fill(pick(kIntroShort, locale), name);
  m.text_tts = fill(pick(kIntroTts, locale), name);
  m.locale = std::string(locale_code(locale));
  m.ttl_ms = 5500;
  return m;
}

LiveCoachMessage corner_diagnostic(const CornerComparison& worst, const std::optional<CornerFinding>& finding,
                                   uint32_t lap_number, Locale locale) {
  LiveCoachMessage m;
  m.mode = MessageKind::Diagnostic;
  m.corner_id = worst.corner_id;
  m.headline = worst.name;
  m.locale = std::string(locale_code(locale));
  m.ttl_ms = 5000;
  m.lap_number = lap_number;
  if (finding) {
    // Severity runs from 1 to 100, but the priority is capped at 10. Severity 37 gives priority
    // 10, and severity 6 gives priority 6.
    m.priority = std::min<uint8_t>(finding->severity, 10);
    // A 120 ms loss gives 15 m. A 20 ms loss gives 2.5 m, which is raised to the 5 m floor.
    float metres = std::max(worst.loss_ms * kMetresPerMs, kMinShownMetres);
    if (finding->code == "H1") {
      m.text_short = fill(pick(kH1Short, locale), metres);
      m.text_tts = fill(pick(kH1Tts, locale), worst.name);
    } else if (finding->code == "H2") {
      m.text_short = fill(pick(kH2Short, locale), metres);
      m.text_tts = fill(pick(kH2Tts, locale), worst.name);
    } else {
      m.text_short = std::string(pick(kH13Short, locale));
      m.text_tts = fill(pick(kH13Tts, locale), worst.name);
    }
  } else {
    // Without a finding the message has the fixed priority 5 and reports only the time lost.
    m.priority = 5;
    m.text_short = fill(pick(kLossShort, locale), worst.loss_ms);
    m.text_tts = fill(pick(kLossTts, locale), worst.name, worst.loss_ms);
  }
  return m;
}

LiveCoachMessage approach_warning(std::string_view corner_name, uint32_t corner_id, uint32_t lap_number,
                                  Locale locale) {
  // The formatted spoken text converts straight into the builder's optional parameter.
  return build_coach_message(corner_name, corner_id, lap_number, pick(kApproachShort, locale),
                             fill(pick(kApproachTts, locale), corner_name), locale);
}

LiveCoachMessage repeat_loss_warning(std::string_view corner_name, uint32_t corner_id, uint32_t lap_number,
                                     Locale locale) {
  return build_coach_message(corner_name, corner_id, lap_number, pick(kRepeatShort, locale),
                             fill(pick(kRepeatTts, locale), corner_name), locale);
}

LiveCoachMessage positive_message(std::string_view corner_name, uint32_t corner_id, float delta_ms, uint32_t lap_number,
                                  Locale locale) {
  // A stored delta of -420 ms gives 0.42 s, shown as "0.4", and 4.2 tenths, spoken as "4". A delta
  // of zero or above gives the 0.1 s floor.
  float seconds = std::max(delta_ms / -1000.0f, kLeastGainS);
  float tenths = seconds * 10.0f;
  LiveCoachMessage m;
  m.mode = MessageKind::Positive;
  m.priority = 3;
  m.corner_id = corner_id;
  m.headline = std::string(corner_name);
  m.text_short = fill(pick(kPositiveShort, locale), seconds);
  m.text_tts = fill(pick(kPositiveTts, locale), corner_name, tenths);
  m.locale = std::string(locale_code(locale));
  m.ttl_ms = 4000;
  m.lap_number = lap_number;
  return m;
}

}  // namespace kv::live
