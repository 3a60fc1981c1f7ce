#pragma once
#include <string>
#include <string_view>

namespace kv {
// Replaces every invalid UTF-8 sequence with U+FFFD, so outside text is safe for JSON and logs.
std::string repair_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Escapes control characters (as \n, \t, \u{1b}...) so outside text cannot forge a log line.
std::string escape_controls(std::string_view text);
}  // namespace kv
