#pragma once
#include <string_view>

namespace kv {
// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);
// Removes Unicode white space (as the White_Space property lists it) at both ends. Invalid UTF-8
// bytes count as ordinary characters.
std::string_view trim_unicode_whitespace(std::string_view text);
}  // namespace kv
