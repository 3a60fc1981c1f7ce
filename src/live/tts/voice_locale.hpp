#pragma once
// Which voice the system's locale names: the speech engine picks one voice for the whole run,
// the locale's language when the synthesizer has it, else the synthesizer's default.
#include <string>
#include <string_view>
#include <vector>

namespace kv::live::tts {

// The locale that governs message language: LC_ALL, else LC_MESSAGES, else LANG (the first
// that is set and not empty); empty when none is.
std::string system_locale_name();

// Voice languages to try for a locale name, most specific first: "pt_BR.UTF-8" gives
// {"pt-br", "pt"}, "it" gives {"it"}; "C", "POSIX", empty or unreadable names give none.
std::vector<std::string> voice_languages_for_locale(std::string_view locale_name);

}  // namespace kv::live::tts
