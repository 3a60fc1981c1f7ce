/*
 * Checks the text conversions behind the live coach settings. A coach mode is accepted only as an
 * exact lowercase word, and anything else, including capitals or spaces, gives Off. A locale is
 * trimmed of ASCII and Unicode spaces, matched without case, and may carry a region after a
 * hyphen; an underscore, a full word or an unknown code falls back to Pt. The driver's first name
 * is the first word of the name, or of the username when the name is blank, and Unicode spaces
 * also split words.
 */
#include "live/modes.hpp"

#include <gtest/gtest.h>

namespace kv::live {
namespace {

TEST(CoachMode, ParsesTheSettingExactly) {
  struct Case {
    const char* text;
    CoachMode mode;
  } cases[] = {{"text", CoachMode::Text}, {"full", CoachMode::Full}, {"off", CoachMode::Off},
               {"Full", CoachMode::Off},  {" text", CoachMode::Off}, {"text ", CoachMode::Off},
               {"", CoachMode::Off},      {"voice", CoachMode::Off}};
  // The quotes around the failure message make leading and trailing spaces visible.
  for (const auto& c : cases) EXPECT_EQ(parse_coach_mode(c.text), c.mode) << '"' << c.text << '"';
}

TEST(CoachMode, HasSettingWordsAndLogNames) {
  EXPECT_EQ(coach_mode_text(CoachMode::Off), "off");
  EXPECT_EQ(coach_mode_text(CoachMode::Text), "text");
  EXPECT_EQ(coach_mode_text(CoachMode::Full), "full");
  EXPECT_EQ(coach_mode_name(CoachMode::Off), "Off");
  EXPECT_EQ(coach_mode_name(CoachMode::Text), "Text");
  EXPECT_EQ(coach_mode_name(CoachMode::Full), "Full");
}

TEST(Locale, ParsesCodesAndTags) {
  struct Case {
    const char* text;
    Locale locale;
  } cases[] = {
      {"pt", Locale::Pt},
      {"en", Locale::En},
      {"es", Locale::Es},
      {"it", Locale::It},
      {"IT", Locale::It},
      {"  EN-us  ", Locale::En},
      {"es-419", Locale::Es},
      {"it-CH", Locale::It},
      {"english", Locale::Pt},
      {"e", Locale::Pt},
      {"", Locale::Pt},
      {"fr", Locale::Pt},
      {"en_US", Locale::Pt},
      {"pt-BR", Locale::Pt},
      {"\t\nes\r ", Locale::Es},
      {"\xC2\xA0"
       "en\xE2\x80\x83",
       Locale::En},                       // no-break space and em space around it
      {"\xE3\x80\x80it-IT", Locale::It},  // ideographic space
      {"\xC3\xA9n", Locale::Pt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_locale(c.text), c.locale) << '"' << c.text << '"';
  EXPECT_EQ(locale_code(Locale::Pt), "pt");
  EXPECT_EQ(locale_code(Locale::En), "en");
  EXPECT_EQ(locale_code(Locale::Es), "es");
  EXPECT_EQ(locale_code(Locale::It), "it");
}

TEST(DriverFirstName, TakesTheFirstWordOfNameOrUsername) {
  // The id and email are fixed filler. Only the name and the username feed driver_first_name.
  auto user = [](std::string name, std::optional<std::string> username) {
    UserInfo u;
    u.id = 7;
    u.email = "d@example.com";
    u.name = std::move(name);
    u.username = std::move(username);
    return std::optional<UserInfo>(u);
  };
  struct Case {
    std::optional<UserInfo> user;
    const char* first;
  } cases[] = {
      {std::nullopt, ""},
      {user("  Ana Maria  ", "amaria"), "Ana"},
      {user("Rui", std::nullopt), "Rui"},
      {user("   ", std::string("  joao.silva  racer ")), "joao.silva"},
      {user("", std::nullopt), ""},
      {user(" \t ", std::string("   ")), ""},
      {user("Zoë\xE2\x80\x82Lima", std::nullopt), "Zoë"},  // split at an en space
      {user("\xC2\xA0Émile\tDupont", std::nullopt), "Émile"},
  };
  // The username case keeps its dot, so only whitespace separates words. A blank name with a blank
  // username, or no user at all, gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(driver_first_name(c.user), c.first);
}

}  // namespace
}  // namespace kv::live
