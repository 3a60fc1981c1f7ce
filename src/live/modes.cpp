/*
 * Converts the coach mode and locale between their enums and their setting strings, and picks the
 * driver's first name for messages.
 */
#include "live/modes.hpp"

#include "live/white_space.hpp"
#include "support/text.hpp"

namespace kv::live {

CoachMode parse_coach_mode(std::string_view text) {
  if (text == "text") return CoachMode::Text;
  if (text == "full") return CoachMode::Full;
  // Exact, case-sensitive match, so "Text" or " full" both fall to Off.
  return CoachMode::Off;
}

std::string_view coach_mode_text(CoachMode mode) {
  switch (mode) {
    case CoachMode::Text: return "text";
    case CoachMode::Full: return "full";
    case CoachMode::Off: break;
  }
  return "off";
}

std::string_view coach_mode_name(CoachMode mode) {
  switch (mode) {
    case CoachMode::Text: return "Text";
    case CoachMode::Full: return "Full";
    case CoachMode::Off: break;
  }
  return "Off";
}

Locale parse_locale(std::string_view text) {
  std::string t(trim_unicode_whitespace(text));
  // Lowercases ASCII only. Non-ASCII bytes stay as they are and then fail every comparison.
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view v = t;
  // An empty or one-character value falls to Pt.
  if (v.size() < 2) return Locale::Pt;
  if (v.size() > 2) {
    // Only a language tag with a region counts ("en-GB"), not a longer word ("english").
    if (v.substr(2, 1) != "-") return Locale::Pt;
    v = v.substr(0, 2);
  }
  if (v == "en") return Locale::En;
  if (v == "es") return Locale::Es;
  if (v == "it") return Locale::It;
  return Locale::Pt;
}

std::string_view locale_code(Locale locale) {
  switch (locale) {
    case Locale::En: return "en";
    case Locale::Es: return "es";
    case Locale::It: return "it";
    case Locale::Pt: break;
  }
  return "pt";
}

std::string driver_first_name(const std::optional<UserInfo>& user) {
  if (!user) return {};
  std::string_view t = trim_unicode_whitespace(user->name);
  // The username is used only when the trimmed name is empty, not when it is merely short.
  if (t.empty() && user->username) t = trim_unicode_whitespace(*user->username);
  return std::string(first_word(t));
}

}  // namespace kv::live
