/*
 * Reads the locale name from the environment and turns it into voice language tags, lower-cased
 * and hyphen-joined, after checking by hand that language and territory hold only ASCII letters.
 */
#include "live/tts/voice_locale.hpp"

#include <cstdlib>

namespace kv::live::tts {
namespace {

bool all_letters(std::string_view s) {
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string system_locale_name() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

std::vector<std::string> voice_languages_for_locale(std::string_view locale_name) {
  // language[_territory][.codeset][@modifier]
  std::string_view tag = locale_name.substr(0, locale_name.find_first_of(".@"));
  std::string_view language = tag.substr(0, tag.find('_'));
  // Example: "pt_BR.UTF-8" cuts to tag "pt_BR", language "pt", territory "BR"; with no underscore
  // the tag is all language and territory stays empty.
  std::string_view territory = tag.size() > language.size() ? tag.substr(language.size() + 1) : std::string_view{};
  // "C" (one letter) and "POSIX" (five) fail the length check and give an empty list.
  if (language.size() < 2 || language.size() > 3 || !all_letters(language)) return {};
  std::vector<std::string> out;
  if (!territory.empty() && all_letters(territory)) out.push_back(lower(language) + "-" + lower(territory));
  out.push_back(lower(language));
  return out;
}

}  // namespace kv::live::tts
