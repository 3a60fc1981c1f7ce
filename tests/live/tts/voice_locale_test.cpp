/*
 * Tests how a POSIX locale name becomes the espeak voice languages to try, and which environment
 * variable gives the system locale.
 */
#include "live/tts/voice_locale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::live::tts {
namespace {

TEST(VoiceLanguages, FromLocaleNames) {
  struct Case {
    const char* locale;
    std::vector<std::string> languages;
  };
  // Language and territory are lower-cased and joined by a hyphen, followed by the bare language;
  // codeset and modifier are dropped. C, POSIX and empty names give nothing, and so does a digit
  // in the language. A digit in the territory keeps only the language.
  const Case cases[] = {
      {"pt_BR.UTF-8", {"pt-br", "pt"}},
      {"it_IT.utf8@euro", {"it-it", "it"}},
      {"es", {"es"}},
      {"EN_gb", {"en-gb", "en"}},
      {"fil_PH.UTF-8", {"fil-ph", "fil"}},
      {"de@euro", {"de"}},
      {"C", {}},
      {"C.UTF-8", {}},
      {"POSIX", {}},
      {"", {}},
      {"p1_XX", {}},
      {"pt_B9", {"pt"}},
  };
  for (const Case& c : cases) EXPECT_EQ(voice_languages_for_locale(c.locale), c.languages) << c.locale;
}

TEST(VoiceLanguages, SystemLocaleFollowsThePosixOrder) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {"it_IT.UTF-8", "es_ES.UTF-8", "pt_BR.UTF-8", "it_IT.UTF-8"},
      {"", "es_ES.UTF-8", "pt_BR.UTF-8", "es_ES.UTF-8"},
      {nullptr, nullptr, "pt_BR.UTF-8", "pt_BR.UTF-8"},
      {nullptr, nullptr, nullptr, ""},
  };
  auto put = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  // A set LC_ALL wins, an empty one counts as unset, then LC_MESSAGES, then LANG; with none set
  // the result is empty. Each case sets or unsets all three, so no earlier case carries over.
  for (const Case& c : cases) {
    put("LC_ALL", c.lc_all);
    put("LC_MESSAGES", c.lc_messages);
    put("LANG", c.lang);
    EXPECT_EQ(system_locale_name(), c.expected);
  }
}

}  // namespace
}  // namespace kv::live::tts
