#include "live/white_space.hpp"

#include <cstdint>

namespace kv::live {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point starting at `i`; `len` gets its byte length. A malformed sequence
// reads as one byte that is not white space.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<uint8_t>(s[i]);
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80; };
  auto bits = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[i + k]) & 0x3F); };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return (static_cast<char32_t>(b & 0x1F) << 6) | bits(1);
  }
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return (static_cast<char32_t>(b & 0x0F) << 12) | (bits(1) << 6) | bits(2);
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return (static_cast<char32_t>(b & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
  }
  len = 1;
  return 0xFFFD;
}

// Byte offset of the first character at or after `from` whose white-space property equals `want`.
size_t find_first(std::string_view s, size_t from, bool want) {
  size_t i = from;
  while (i < s.size()) {
    size_t len = 1;
    if (is_white_space(decode_at(s, i, len)) == want) return i;
    i += len;
  }
  return s.size();
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = find_first(text, 0, false);
  size_t end = begin;
  // The end is just past the last character that is not white space.
  size_t i = begin;
  while (i < text.size()) {
    size_t len = 1;
    bool space = is_white_space(decode_at(text, i, len));
    i += len;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_word(std::string_view text) {
  size_t begin = find_first(text, 0, false);
  size_t end = find_first(text, begin, true);
  return text.substr(begin, end - begin);
}

}  // namespace kv::live
