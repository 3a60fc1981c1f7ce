#include "api/unicode_lower.hpp"

#include <locale.h>

#include <cwctype>

#include "support/utf8.hpp"

namespace kv::api {
namespace {

// The C.UTF-8 locale carries the Unicode case tables; made once, never freed.
locale_t utf8_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  const std::string valid = repair_utf8(text);
  std::string out;
  out.reserve(valid.size());
  locale_t loc = utf8_ctype();
  for (size_t i = 0; i < valid.size();) {
    auto b = static_cast<unsigned char>(valid[i]);
    if (b < 0x80) {
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      ++i;
      continue;
    }
    Utf8Char ch = utf8_char_at(valid, i);
    char32_t c = ch.code_point;
    i += ch.length;
    if (c == 0x130) {
      // The one letter whose full lower case is two code points: i and a combining dot above.
      out += "i\xCC\x87";
      continue;
    }
    char32_t lower = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
    append_utf8(out, lower);
  }
  return out;
}

}  // namespace kv::api
