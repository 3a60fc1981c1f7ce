/*
 * Gives the leading word of the trimmed text, cut at the first valid UTF-8 code point that is
 * White_Space.
 */
#include "live/white_space.hpp"

#include "support/text.hpp"
#include "support/utf8.hpp"

namespace kv::live {

std::string_view first_word(std::string_view text) {
  text = trim_unicode_whitespace(text);
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = utf8_char_at(text, i);
    if (c.valid && is_unicode_white_space(c.code_point)) return text.substr(0, i);
    i += c.length;
  }
  return text;
}

}  // namespace kv::live
