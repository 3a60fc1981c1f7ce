#include "support/redact.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "support/utf8.hpp"

namespace kv {
namespace {

// A few values kept in place; the readings of one place are seldom more, and this runs at most
// places of a text.
template <class T>
class SmallList {
 public:
  void push_back(const T& v) {
    if (heap_.empty() && n_ < kInPlace) {
      in_place_[n_++] = v;
      return;
    }
    if (heap_.empty()) heap_.assign(in_place_.begin(), in_place_.begin() + static_cast<std::ptrdiff_t>(n_));
    heap_.push_back(v);
    ++n_;
  }
  const T* begin() const { return heap_.empty() ? in_place_.data() : heap_.data(); }
  const T* end() const { return begin() + n_; }
  bool empty() const { return n_ == 0; }

 private:
  static constexpr size_t kInPlace = 12;
  std::array<T, kInPlace> in_place_;
  std::vector<T> heap_;
  size_t n_ = 0;
};

// One reading of the text at a place: the character read and where its form ends.
struct Unit {
  char32_t cp;
  size_t end;
};
using Units = SmallList<Unit>;

// Layers of escaping a character's form may carry: once, a JSON string inside a JSON string, and
// that string quoted once more by a JSON answer.
constexpr int kDepth = 3;
constexpr size_t kMaxReferenceDigits = 8;
constexpr size_t kMaxReferenceName = 4;
// Bytes of the longest form of one character (a surrogate pair escaped three times, every byte
// escaped).
constexpr size_t kLongestForm = 576;
constexpr char32_t kNoChar = 0xFFFFFFFF;

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_char(uint32_t v) { return v > 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }
bool ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes that begin a form other than the character itself.
bool opens_form(char c) { return c == '\\' || c == '%' || c == '&' || c == '+'; }

// Letters and digits of any script; the punctuation, spaces and symbols of Latin-1 and the
// general punctuation blocks are not.
bool is_word_char(char32_t c) {
  if (c == kNoChar) return false;
  if (c < 0x80) return ascii_alnum(c);
  if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if ((c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F)) return false;
  return c != 0xFFFD;
}

char32_t named_reference(std::string_view name) {
  if (name == "amp") return '&';
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  if (name == "nbsp") return 0xA0;
  return kNoChar;
}

// Reads the characters of a text in every form an echo may give them.
class Decoder {
 public:
  explicit Decoder(std::string_view text) : t_(text) {}

  // Every reading of one character at p, its form carrying up to `depth` layers of escaping.
  void units(size_t p, int depth, Units& out) const {
    if (p >= t_.size()) return;
    Utf8Char c = utf8_char_at(t_, p);
    out.push_back({c.valid ? c.code_point : kNoChar, p + c.length});
    if (depth == 0 || !opens_form(t_[p])) return;
    // The form's own characters are one layer further in.
    Units first;
    units(p, depth - 1, first);
    for (const Unit& u : first) {
      switch (u.cp) {
        case '\\': json_escape(u.end, depth - 1, out); break;
        case '%': percent(u.end, depth - 1, out); break;
        case '&': html_reference(u.end, depth - 1, out); break;
        case '+': out.push_back({U' ', u.end}); break;
        default: break;
      }
    }
  }

  // The character whose longest form ends at `end`, judged as a word character or not.
  bool word_before(size_t end) const {
    if (end == 0) return false;
    auto last = static_cast<unsigned char>(t_[end - 1]);
    if (last >= 0x80) {  // forms other than the character itself are ASCII
      size_t start = end - 1;
      while (start > 0 && end - start < 4 && (static_cast<unsigned char>(t_[start]) & 0xC0) == 0x80) --start;
      return is_word_char(utf8_char_at(t_, start).code_point);
    }
    // Only a reference (';'), a hex digit or a JSON escape's letter ends a form that may read as
    // another character than itself; the others read as what they are, or as '"', '\' or '/'.
    const bool may_end_form = last == ';' || hex_value(last) >= 0 || last == 'n' || last == 'r' || last == 't';
    if (!may_end_form) return ascii_alnum(last);
    for (size_t back = std::min(kLongestForm, end); back > 0; --back) {
      const char opener = t_[end - back];
      if (back > 1 && opener != '\\' && opener != '%' && opener != '&') continue;
      Units here;
      units(end - back, kDepth, here);
      for (const Unit& u : here)
        if (u.end == end) return is_word_char(u.cp);
    }
    return ascii_alnum(last);
  }

  // The character whose longest form begins at `start`, judged as a word character or not.
  bool word_after(size_t start) const {
    Units here;
    units(start, kDepth, here);
    if (here.empty()) return false;
    auto longest = std::max_element(here.begin(), here.end(),
                                    [](const Unit& a, const Unit& b) { return a.end < b.end; });
    return is_word_char(longest->cp);
  }

 private:
  struct Partial {
    uint32_t value;
    size_t end;
  };
  using Partials = SmallList<Partial>;

  // `count` hex digits from p, each in any form of `depth` layers.
  Partials hex_digits(size_t p, int depth, size_t count) const {
    Partials states;
    states.push_back({0, p});
    for (size_t i = 0; i < count && !states.empty(); ++i) {
      Partials next;
      for (const Partial& s : states) {
        Units digits;
        units(s.end, depth, digits);
        for (const Unit& d : digits)
          if (int h = hex_value(d.cp); h >= 0) next.push_back({s.value * 16 + static_cast<uint32_t>(h), d.end});
      }
      states = std::move(next);
    }
    return states;
  }

  // Every place where the character `want` (in any form of `depth` layers) ends, from p.
  SmallList<size_t> after_char(size_t p, int depth, char32_t want) const {
    Units read;
    units(p, depth, read);
    SmallList<size_t> ends;
    for (const Unit& u : read)
      if (u.cp == want) ends.push_back(u.end);
    return ends;
  }

  void json_escape(size_t p, int depth, Units& out) const {
    Units second;
    units(p, depth, second);
    for (const Unit& u : second) {
      switch (u.cp) {
        case '"':
        case '\\':
        case '/': out.push_back(u); break;
        case 'b': out.push_back({U'\b', u.end}); break;
        case 'f': out.push_back({U'\f', u.end}); break;
        case 'n': out.push_back({U'\n', u.end}); break;
        case 'r': out.push_back({U'\r', u.end}); break;
        case 't': out.push_back({U'\t', u.end}); break;
        case 'u':
          for (const Partial& high : hex_digits(u.end, depth, 4)) {
            if (high.value >= 0xDC00 && high.value <= 0xDFFF) continue;
            if (high.value < 0xD800 || high.value > 0xDBFF) {
              if (is_char(high.value)) out.push_back({high.value, high.end});
              continue;
            }
            for (size_t slash : after_char(high.end, depth, '\\'))
              for (size_t u2 : after_char(slash, depth, 'u'))
                for (const Partial& low : hex_digits(u2, depth, 4))
                  if (low.value >= 0xDC00 && low.value <= 0xDFFF)
                    out.push_back({0x10000 + ((high.value - 0xD800) << 10) + (low.value - 0xDC00), low.end});
          }
          break;
        default: break;
      }
    }
  }

  void percent(size_t p, int depth, Units& out) const {
    for (const Partial& lead : hex_digits(p, depth, 2)) {
      if (lead.value < 0x80) {
        if (lead.value > 0) out.push_back({lead.value, lead.end});
        continue;
      }
      const size_t more = lead.value >= 0xF0 && lead.value <= 0xF4   ? 3
                          : lead.value >= 0xE0 && lead.value <= 0xEF ? 2
                          : lead.value >= 0xC2 && lead.value <= 0xDF ? 1
                                                                     : 0;
      if (more == 0) continue;
      Partials states;
      states.push_back({lead.value & (0x3Fu >> more), lead.end});
      for (size_t i = 0; i < more && !states.empty(); ++i) {
        Partials next;
        for (const Partial& s : states)
          for (size_t sign : after_char(s.end, depth, '%'))
            for (const Partial& b : hex_digits(sign, depth, 2))
              if ((b.value & 0xC0) == 0x80) next.push_back({(s.value << 6) | (b.value & 0x3F), b.end});
        states = std::move(next);
      }
      static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
      for (const Partial& s : states)
        if (s.value >= kLeast[more] && is_char(s.value)) out.push_back({s.value, s.end});
    }
  }

  void html_reference(size_t p, int depth, Units& out) const {
    Units first;
    units(p, depth, first);
    for (const Unit& u : first) {
      if (u.cp == '#') {
        Units kind;
        units(u.end, depth, kind);
        for (const Unit& k : kind) {
          const bool hex = k.cp == 'x' || k.cp == 'X';
          numeric_reference(hex ? k.end : u.end, depth, hex ? 16 : 10, out);
        }
      } else if ((u.cp >= 'a' && u.cp <= 'z') || (u.cp >= 'A' && u.cp <= 'Z')) {
        named(u, depth, out);
      }
    }
  }

  void numeric_reference(size_t p, int depth, uint32_t base, Units& out) const {
    Partials states;
    states.push_back({0, p});
    for (size_t digits = 0; digits <= kMaxReferenceDigits && !states.empty(); ++digits) {
      Partials next;
      for (const Partial& s : states) {
        Units read;
        units(s.end, depth, read);
        for (const Unit& d : read) {
          int v = hex_value(d.cp);
          if (v >= 0 && static_cast<uint32_t>(v) < base && digits < kMaxReferenceDigits)
            next.push_back({s.value * base + static_cast<uint32_t>(v), d.end});
          if (d.cp == ';' && digits > 0 && is_char(s.value)) out.push_back({s.value, d.end});
        }
      }
      states = std::move(next);
    }
  }

  void named(const Unit& first, int depth, Units& out) const {
    struct Name {
      std::string letters;
      size_t end;
    };
    std::vector<Name> states{{std::string(1, static_cast<char>(first.cp)), first.end}};
    for (size_t n = 1; n <= kMaxReferenceName && !states.empty(); ++n) {
      std::vector<Name> next;
      for (const Name& s : states) {
        Units read;
        units(s.end, depth, read);
        for (const Unit& c : read) {
          if (c.cp == ';') {
            if (char32_t r = named_reference(s.letters); r != kNoChar) out.push_back({r, c.end});
          } else if ((c.cp >= 'a' && c.cp <= 'z') || (c.cp >= 'A' && c.cp <= 'Z')) {
            next.push_back({s.letters + static_cast<char>(c.cp), c.end});
          }
        }
      }
      states = std::move(next);
    }
  }

  std::string_view t_;
};

// The places where a copy of `secret` that begins at p may end, longest first.
std::vector<size_t> copy_ends(const Decoder& text, size_t p, const std::u32string& secret) {
  std::vector<size_t> ends{p};
  for (char32_t want : secret) {
    std::vector<size_t> next;
    for (size_t e : ends) {
      Units read;
      text.units(e, kDepth, read);
      for (const Unit& u : read)
        if (u.cp == want) next.push_back(u.end);
    }
    std::sort(next.begin(), next.end(), std::greater<>());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    if (next.empty()) return next;
    ends = std::move(next);
  }
  return ends;
}

}  // namespace

SecretMask::SecretMask(const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    std::vector<char32_t> cps = decode_utf8(s);
    const bool short_one = cps.size() < SHORT_SECRET_CHARS;
    const bool wordless = std::none_of(cps.begin(), cps.end(), is_word_char);
    secrets_.push_back({std::u32string(cps.begin(), cps.end()), short_one && (wordless || is_word_char(cps.front())),
                        short_one && (wordless || is_word_char(cps.back()))});
  }
}

std::string SecretMask::apply(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  bool may_begin[256] = {};
  for (const Secret& s : secrets_) {
    std::string first;
    append_utf8(first, s.chars.front());
    may_begin[static_cast<unsigned char>(first.front())] = true;
  }
  for (char c : {'\\', '%', '&', '+'}) may_begin[static_cast<unsigned char>(c)] = true;

  const Decoder decoder(text);
  std::string out;
  out.reserve(text.size());
  // One pass from the left: a replacement is never searched again, whatever the secrets hold.
  size_t i = 0;
  while (i < text.size()) {
    size_t best = 0;
    if (may_begin[static_cast<unsigned char>(text[i])]) {
      for (const Secret& s : secrets_) {
        for (size_t end : copy_ends(decoder, i, s.chars)) {
          if (end <= best) break;
          if ((s.alone_before && decoder.word_before(i)) || (s.alone_after && decoder.word_after(end))) continue;
          best = end;
          break;
        }
      }
    }
    if (best > i) {
      out += REDACTED;
      i = best;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string redact_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  return SecretMask(secrets).apply(text);
}

}  // namespace kv
