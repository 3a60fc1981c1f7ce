#include "support/text.hpp"

#include "support/utf8.hpp"

namespace kv {
bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Begin at the first character that is not white space, end just past the last one.
  size_t begin = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = utf8_char_at(text, i);
    bool space = c.valid && is_unicode_white_space(c.code_point);
    if (!space) {
      if (begin == text.size()) begin = i;
      end = i + c.length;
    }
    i += c.length;
  }
  if (begin == text.size()) return text.substr(text.size());
  return text.substr(begin, end - begin);
}
}  // namespace kv
