#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kv {
// Replaces every invalid UTF-8 sequence with U+FFFD, so outside text is safe for JSON and logs.
std::string repair_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// Escapes control characters (as \n, \t, \u{1b}...) so outside text cannot forge a log line.
std::string escape_controls(std::string_view text);

// One character of UTF-8 text: its code point and the length of its sequence in bytes.
struct Utf8Char {
  char32_t code_point;
  size_t length;
  bool valid;
};
// The character at bytes[i] (i < bytes.size()). An invalid sequence (stray, truncated, overlong,
// surrogate or past U+10FFFF) reads as one byte of U+FFFD, not valid.
Utf8Char utf8_char_at(std::string_view bytes, size_t i);
// The code points of the text, invalid sequences as U+FFFD byte by byte.
std::vector<char32_t> decode_utf8(std::string_view text);
// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t c);
}  // namespace kv
