#pragma once
// Code-point decoding of UTF-8 text, for the character-by-character rules of the slugs.
#include <string_view>
#include <vector>

namespace kv::track {

// The code points of valid UTF-8 text (invalid sequences must have been repaired before).
std::vector<char32_t> decode_utf8(std::string_view text);

}  // namespace kv::track
