#include "support/text.hpp"

namespace kv {
namespace {
// Length of a white-space character encoded at the start of s, or 0.
size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = s[0];
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  static constexpr std::string_view multi[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto m : multi)
    if (s.starts_with(m)) return m.size();
  return 0;
}
size_t white_space_before_end(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (white_space_at(s.substr(s.size() - n)) == n) return n;
  return 0;
}
}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (size_t n = white_space_at(text)) text.remove_prefix(n);
  while (size_t n = white_space_before_end(text)) text.remove_suffix(n);
  return text;
}
}  // namespace kv
