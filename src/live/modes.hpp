#pragma once
// The live coach's output mode and message language, and the conversions from the settings'
// texts and the signed-in user.
#include <optional>
#include <string>
#include <string_view>

#include "state/user_info.hpp"

namespace kv::live {

// Off: no live coaching; Text: messages in the overlay; Full: also spoken.
enum class CoachMode { Off, Text, Full };

enum class Locale { Pt, En, Es, It };

// "text" -> Text, "full" -> Full, anything else (exactly compared) -> Off.
CoachMode parse_coach_mode(std::string_view text);
// The setting's word: "off", "text", "full".
std::string_view coach_mode_text(CoachMode mode);
// The name written in log fields: "Off", "Text", "Full".
std::string_view coach_mode_name(CoachMode mode);

// "en", "es", "it" (or a tag beginning "en-", "es-", "it-"), any case, blanks around allowed;
// everything else is Pt.
Locale parse_locale(std::string_view text);
// "pt", "en", "es", "it".
std::string_view locale_code(Locale locale);

// The first word of the user's name, or of the username when the name is blank; empty
// without a user.
std::string driver_first_name(const std::optional<UserInfo>& user);

}  // namespace kv::live
