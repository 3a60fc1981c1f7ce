/*
 * Decodes, checks, repairs, encodes and escapes UTF-8 text. utf8_char_at is the one decoder the
 * others use. It returns the code point, the number of bytes consumed and whether the sequence was
 * well formed. For anything invalid it gives 0xFFFD with a length of 1, so every loop always moves
 * forward. decode_utf8, is_valid_utf8, repair_utf8 and trim_unicode_whitespace in text.cpp walk
 * strings this way.
 */
#include "support/utf8.hpp"

#include <fmt/format.h>

namespace kv {
// Requires i < s.size(). cont() bounds-checks each later byte.
Utf8Char utf8_char_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto bits = [&](size_t k) { return static_cast<char32_t>(b(k) & 0x3F); };
  constexpr Utf8Char invalid{0xFFFD, 1, false};
  unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  size_t n = s.size() - i;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 fall through to invalid, since they could only
  // start overlong or out-of-range sequences.
  if (c >= 0xC2 && c <= 0xDF) {
    if (n < 2 || !cont(i + 1)) return invalid;
    return {(static_cast<char32_t>(c & 0x1F) << 6) | bits(i + 1), 2, true};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return invalid;
    // Refuses overlong three-byte forms and, after 0xED, the surrogate range.
    if (c == 0xE0 && b(i + 1) < 0xA0) return invalid;
    if (c == 0xED && b(i + 1) > 0x9F) return invalid;
    return {(static_cast<char32_t>(c & 0x0F) << 12) | (bits(i + 1) << 6) | bits(i + 2), 3, true};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return invalid;
    // Refuses overlong four-byte forms and code points above 0x10FFFF.
    if (c == 0xF0 && b(i + 1) < 0x90) return invalid;
    if (c == 0xF4 && b(i + 1) > 0x8F) return invalid;
    return {(static_cast<char32_t>(c & 0x07) << 18) | (bits(i + 1) << 12) | (bits(i + 2) << 6) | bits(i + 3), 4, true};
  }
  return invalid;
}

std::vector<char32_t> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = utf8_char_at(text, i);
    // Invalid bytes decode to 0xFFFD one byte at a time.
    out.push_back(c.code_point);
    i += c.length;
  }
  return out;
}

// Example: 0xE9 gives 0xC3 0xA9, because 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Utf8Char c = utf8_char_at(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Utf8Char c = utf8_char_at(s, i);
    if (c.valid) {
      out.append(s.substr(i, c.length));
      i += c.length;
      continue;
    }
    // One replacement is written per invalid run rather than per byte. Example: 0xE2 0x82 at the
    // end of the text becomes a single replacement.
    out += "\xEF\xBF\xBD";
    // Skip the maximal invalid prefix: one lead byte and the continuation bytes that follow it.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && !utf8_char_at(s, i).valid) ++i;
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace kv
