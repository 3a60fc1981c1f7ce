#pragma once
#include <string_view>

namespace kv {
// Removes Unicode white space (as the White_Space property lists it) at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);
}  // namespace kv
