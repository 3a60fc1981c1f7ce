#pragma once
// Splitting on the Unicode White_Space characters (not only ASCII blanks), for names that come
// from people.
#include <string_view>

namespace kv::live {

// The first White_Space-separated word of `text`, empty when it holds none.
std::string_view first_word(std::string_view text);

}  // namespace kv::live
