/*
 * Parses absolute URLs into Url and writes them back, following part of the WHATWG URL rules.
 * parse_url strips surrounding controls and embedded tabs and newlines, reads the scheme, and cuts
 * off the fragment and then the query. It then decides whether an authority follows, splits it
 * into user info, host and port, and normalizes the path for special schemes. parse_host handles
 * bracketed IPv6, the opaque hosts of non-special schemes, and the domains of special schemes.
 * Those domains are percent-decoded and lower-cased, and they become dotted IPv4 when the last
 * label is numeric. Each component is stored already encoded with its own byte set, so serialize()
 * only concatenates.
 */
#include "support/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kv {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  // Setting bit 0x20 lower-cases a letter, so 'A' and 'a' both give 10. Only bytes that is_hex
  // accepted reach this.
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c; }

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool is_special(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encodes the bytes that `in_set` selects, plus everything outside printable ASCII.
template <class Pred>
std::string encode(std::string_view s, Pred in_set) {
  std::string out;
  for (unsigned char c : s) {
    // Bytes below 0x20 and from 0x7F up are encoded whatever the set says. Example: a space in a
    // path becomes "%20".
    if (c < 0x20 || c > 0x7E || in_set(c)) out += fmt::format("%{:02X}", c);
    else out += char(c);
  }
  return out;
}
bool path_set(unsigned char c) {
  return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
}
// The single quote is encoded only in the queries of special schemes.
bool query_set(unsigned char c, bool special) {
  return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || (special && c == '\'');
}
bool fragment_set(unsigned char c) { return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' that is not followed by two hex digits is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// Domains refuse, beyond the host set, all controls, '%' and DEL. The check runs after decoding,
// so "%25" that decodes to '%' is refused.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F; }

// One IPv4 part: decimal, 0x-hex or 0-octal.
std::optional<uint64_t> ipv4_number(std::string_view s) {
  // An empty part is not a number. A part that is only a prefix, such as "0x", or a lone "0"
  // counts as 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    if (v > 0xFFFFFFFFull * 256) return std::nullopt;  // far past any valid value
  }
  return v;
}

// Always returns at least one part. "a..b" gives "a", "", "b", and "" gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// One trailing dot is ignored, so "1.2.3.4." tests "4". Example: "example.0x1f" ends in a number;
// "example.1a" does not.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  return false;
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail("invalid IPv4 address");
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return fail("invalid IPv4 address");
  // The last number fills every byte the earlier parts leave. With two parts it must stay below
  // 2^24, so "127.1" becomes 127.0.0.1.
  uint64_t limit = 1ull << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return fail("invalid IPv4 address");
  uint64_t v = nums.back();
  // Each earlier part goes into its own byte, counting from the top.
  for (size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// `compress` is the piece index where "::" stood. Pieces parsed after it are moved to the end of
// the array once the input is consumed.
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> a{};
  size_t piece = 0, i = 0;
  std::optional<size_t> compress;
  auto bad = [] { return fail("invalid IPv6 address"); };
  // A leading ':' is accepted only as part of "::".
  if (i < in.size() && in[i] == ':') {
    if (in.size() < 2 || in[1] != ':') return bad();
    i += 2;
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return bad();
    // This point is reached only after a separator ':' was consumed, so this second ':' forms
    // "::". A second "::" is refused.
    if (in[i] == ':') {
      if (compress) return bad();
      ++i;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t len = 0;
    while (len < 4 && i < in.size() && is_hex(in[i])) value = value * 16 + hex_value(in[i++]), ++len;
    // An embedded IPv4 tail. The loop rewinds over the characters just read as hex and reads four
    // decimal parts into two pieces. piece > 6 leaves no room for those two pieces.
    if (i < in.size() && in[i] == '.') {
      if (len == 0 || piece > 6) return bad();
      i -= len;
      size_t seen = 0;
      while (i < in.size()) {
        std::optional<uint32_t> v4;
        if (seen > 0) {
          if (in[i] == '.' && seen < 4) ++i;
          else return bad();
        }
        if (i >= in.size() || !is_digit(in[i])) return bad();
        while (i < in.size() && is_digit(in[i])) {
          uint32_t n = in[i] - '0';
          // A part that starts with 0 and has more digits, such as "01", is refused.
          if (!v4) v4 = n;
          else if (*v4 == 0) return bad();
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return bad();
          ++i;
        }
        // Two decimal parts fill one piece: "192.168" gives 0xC0A8.
        a[piece] = uint16_t(a[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad();
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      // A single ':' at the end of the input is refused.
      if (i >= in.size()) return bad();
    } else if (i < in.size()) {
      return bad();
    }
    a[piece++] = uint16_t(value);
  }
  if (compress) {
    // Example: "1::2" ends with compress = 1 and piece = 2. That gives one swap, of a[1] and a[7],
    // and the result 1:0:0:0:0:0:0:2.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return a;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // Compress the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A run at the start writes "::". Elsewhere one ':' follows the one already written after
      // the previous piece. Example: 1 followed by seven zero pieces gives "[1::]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

Result<std::string> parse_host(std::string_view in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']') return fail("invalid IPv6 address");
    auto a = parse_ipv6(in.substr(1, in.size() - 2));
    if (!a) return fail(a.error());
    return serialize_ipv6(*a);
  }
  if (!special) {
    for (unsigned char c : in)
      if (forbidden_host_char(c)) return fail("forbidden host code point");
    // Opaque hosts of non-special schemes are kept; only bytes outside printable ASCII are
    // encoded.
    return encode(in, [](unsigned char) { return false; });
  }
  // Special hosts are percent-decoded before checking, so "%41" becomes 'A' and is then
  // lower-cased.
  std::string host = percent_decode(in);
  for (char& c : host) {
    if (static_cast<unsigned char>(c) >= 0x80) return fail("non-ASCII host");
    if (forbidden_domain_char(c)) return fail("forbidden host code point");
    c = lower(c);
  }
  if (host.empty()) return fail("empty host");
  if (ends_in_number(host)) return parse_ipv4(host);
  return host;
}

// Splits on '/' and '\\', drops "." segments, removes the last kept segment for "..", and encodes
// each kept segment. Example: "/a/./b/../c" gives "/a/c".
std::string normalize_special_path(std::string_view raw) {
  std::vector<std::string> out;
  std::string seg;
  auto is_single = [](const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; };
  auto is_double = [](std::string s) {
    for (auto& c : s) c = lower(c);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
  };
  bool trailing = false;
  size_t i = 0;
  // The leading slash is skipped so the first segment is not an empty one.
  if (!raw.empty() && (raw[0] == '/' || raw[0] == '\\')) i = 1;
  for (;; ++i) {
    bool end = i >= raw.size();
    if (end || raw[i] == '/' || raw[i] == '\\') {
      // A dot segment at the end leaves a trailing slash: "/a/." gives "/a/", and "/a/.." gives
      // "/".
      trailing = false;
      if (is_double(seg)) {
        if (!out.empty()) out.pop_back();
        trailing = true;
      } else if (is_single(seg)) {
        trailing = true;
      } else {
        out.push_back(encode(seg, path_set));
      }
      seg.clear();
      if (end) break;
    } else {
      seg += raw[i];
    }
  }
  std::string path;
  for (auto& s : out) path += "/" + s;
  if (trailing || path.empty()) path += "/";
  return path;
}

}  // namespace

Result<Url> parse_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string s;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  Url url;
  size_t colon = s.find(':');
  // No base URL is supported, so text without a letter-led scheme and a ':' fails.
  if (s.empty() || !is_alpha(s[0]) || colon == std::string::npos) return fail("relative URL without a base");
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail("relative URL without a base");
    url.scheme += lower(c);
  }
  url.special = is_special(url.scheme);
  std::string_view rest = std::string_view(s).substr(colon + 1);

  // Fragment and query end everything before them.
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    url.fragment = encode(rest.substr(h + 1), fragment_set);
    rest = rest.substr(0, h);
  }
  std::optional<std::string_view> raw_query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The query is cut before the path is read, so a '?' never reaches path normalization.
  if (raw_query) url.query = encode(*raw_query, [&](unsigned char c) { return query_set(c, url.special); });

  auto is_slash = [&](char c) { return c == '/' || (url.special && c == '\\'); };
  bool has_authority = false;
  if (url.scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      has_authority = true;
      rest.remove_prefix(2);
    }
  } else if (url.special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    has_authority = true;
    rest.remove_prefix(2);
  }

  if (has_authority) {
    size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    std::string_view auth = rest.substr(0, end);
    rest = rest.substr(end);
    if (url.scheme != "file") {
      // The last '@' ends the user info, so an earlier '@' stays part of it.
      if (size_t at = auth.rfind('@'); at != std::string_view::npos) {
        std::string_view info = auth.substr(0, at);
        size_t c = info.find(':');
        url.username = std::string(info.substr(0, c));
        if (c != std::string_view::npos) url.password = std::string(info.substr(c + 1));
        auth = auth.substr(at + 1);
      }
      size_t port_at = std::string_view::npos;
      bool in_brackets = false;
      // A ':' inside brackets belongs to an IPv6 host, not to the port.
      for (size_t i = 0; i < auth.size(); ++i) {
        if (auth[i] == '[') in_brackets = true;
        else if (auth[i] == ']') in_brackets = false;
        else if (auth[i] == ':' && !in_brackets) {
          port_at = i;
          break;
        }
      }
      std::string_view host_text = auth.substr(0, port_at);
      if (host_text.empty() && url.special) return fail("empty host");
      if (port_at != std::string_view::npos) {
        std::string_view p = auth.substr(port_at + 1);
        // An empty port, as in "h:", is allowed and leaves no port.
        if (!std::all_of(p.begin(), p.end(), is_digit)) return fail("invalid port number");
        if (!p.empty()) {
          uint64_t v = 0;
          for (char c : p) {
            v = v * 10 + (c - '0');
            if (v > 65535) return fail("invalid port number");
          }
          // A scheme with no default compares unequal, so its port is always kept.
          if (default_port(url.scheme) != v) url.port = uint16_t(v);
        }
      }
      if (host_text.empty()) {
        url.host = std::string();
      } else {
        auto h = parse_host(host_text, url.special);
        if (!h) return fail(h.error());
        url.host = *h;
      }
    } else if (!auth.empty()) {
      auto h = parse_host(auth, true);
      if (!h) return fail(h.error());
      // A file host of "localhost" is stored as empty.
      url.host = *h == "localhost" ? std::string() : *h;
    }
    if (url.scheme == "file" && !url.host) url.host = std::string();
    if (url.scheme == "file" && url.host->empty()) url.host.reset();
  }

  // Paths of non-special schemes are kept opaque; only bytes outside printable ASCII are encoded.
  if (url.special) url.path = normalize_special_path(rest);
  else url.path = encode(rest, [](unsigned char) { return false; });
  return url;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  // file URLs always get "//", even without a host.
  if (host || scheme == "file") {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    if (host) out += *host;
    if (port) out += fmt::format(":{}", *port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool is_loopback_host(std::string_view host) {
  std::string h;
  for (char c : host) h += lower(c);
  if (h == "localhost") return true;
  if (h == "[::1]" || h == "::1") return true;
  auto parts = split(h, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (auto p : parts) {
    if (p.empty() || p.size() > 3 || !std::all_of(p.begin(), p.end(), is_digit)) return false;
    // stoi cannot overflow here because each part has at most three digits.
    if (std::stoi(std::string(p)) > 255) return false;
  }
  return true;
}

}  // namespace kv
