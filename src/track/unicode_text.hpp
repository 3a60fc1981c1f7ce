#pragma once
// Small Unicode helpers on UTF-8 text: code-point decoding and trimming of Unicode white space.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::track {

// The code points of valid UTF-8 text (invalid sequences must have been repaired before).
std::vector<char32_t> decode_utf8(std::string_view text);
void append_utf8(std::string& out, char32_t cp);

// Unicode's White_Space property (tab to carriage return, space, NEL, NBSP, the Ogham and
// typographic spaces, the line and paragraph separators, narrow NBSP, math space, ideographic space).
bool is_unicode_whitespace(char32_t cp);

// Trims Unicode white space at both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace kv::track
