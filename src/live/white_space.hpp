#pragma once
// Trimming and splitting on the Unicode White_Space characters (not only ASCII blanks), for
// names and setting texts that come from people.
#include <string>
#include <string_view>

namespace kv::live {

// `text` without leading and trailing White_Space characters. Invalid UTF-8 bytes count as
// ordinary characters.
std::string_view trim_white_space(std::string_view text);

// The first White_Space-separated word of `text`, empty when it holds none.
std::string_view first_word(std::string_view text);

}  // namespace kv::live
