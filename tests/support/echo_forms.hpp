#pragma once
// The forms in which services, proxies and gateways echo a request's text: as it stands, the
// JSON escapes of common servers, percent-encoding, HTML character references, and a JSON body
// quoted inside another JSON string, once or twice. Tests echo secrets in each form and look for
// every form.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/utf8.hpp"

namespace kv::test {

struct EchoForm {
  const char* name;
  std::string (*of)(const std::string& secret);
};

namespace echo_detail {
inline std::string json_inner(const std::string& s, bool ascii) {
  std::string quoted = nlohmann::json(s).dump(-1, ' ', ascii);
  return quoted.substr(1, quoted.size() - 2);
}
// Every code point as \uXXXX (a surrogate pair above U+FFFF).
inline std::string every_char_escaped(const std::string& s, const char* hex) {
  std::string out;
  for (char32_t c : decode_utf8(s)) {
    if (c >= 0x10000) {
      out += fmt::format(fmt::runtime(hex), static_cast<unsigned>(0xD800 + ((c - 0x10000) >> 10)));
      out += fmt::format(fmt::runtime(hex), static_cast<unsigned>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out += fmt::format(fmt::runtime(hex), static_cast<unsigned>(c));
    }
  }
  return out;
}
inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}
inline std::string upper_hex_escapes(std::string s) {
  for (size_t at = s.find("\\u"); at != std::string::npos; at = s.find("\\u", at + 2))
    for (size_t i = at + 2; i < at + 6 && i < s.size(); ++i) s[i] = static_cast<char>(std::toupper(s[i]));
  return s;
}
inline std::string percent(const std::string& s, bool upper, bool form) {
  std::string out;
  for (unsigned char b : s) {
    if (form && b == ' ') {
      out += '+';
    } else if (form && (std::isalnum(b) || b == '-' || b == '_' || b == '.' || b == '~')) {
      out += static_cast<char>(b);
    } else {
      out += fmt::format(fmt::runtime(upper ? "%{:02X}" : "%{:02x}"), b);
    }
  }
  return out;
}
inline std::string html_numeric(const std::string& s, bool hex) {
  std::string out;
  for (char32_t c : decode_utf8(s))
    out += fmt::format(fmt::runtime(hex ? "&#x{:X};" : "&#{};"), static_cast<unsigned>(c));
  return out;
}
inline std::string html_named(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace echo_detail

inline const std::vector<EchoForm>& echo_forms() {
  using namespace echo_detail;
  static const std::vector<EchoForm> forms{
      {"plain", [](const std::string& s) { return s; }},
      {"json", [](const std::string& s) { return json_inner(s, false); }},
      {"json ascii", [](const std::string& s) { return json_inner(s, true); }},
      {"json ascii upper-case hex", [](const std::string& s) { return upper_hex_escapes(json_inner(s, true)); }},
      {"json every character", [](const std::string& s) { return every_char_escaped(s, "\\u{:04x}"); }},
      {"json every character upper-case", [](const std::string& s) { return every_char_escaped(s, "\\u{:04X}"); }},
      {"json escaped slash", [](const std::string& s) { return replace_all(json_inner(s, false), "/", "\\/"); }},
      {"json html-safe",
       [](const std::string& s) {
         std::string j = json_inner(s, false);
         for (auto [from, to] : std::initializer_list<std::pair<const char*, const char*>>{
                  {"<", "\\u003c"}, {">", "\\u003e"}, {"&", "\\u0026"}, {"'", "\\u0027"}})
           j = replace_all(j, from, to);
         return j;
       }},
      // The request's JSON string of the secret, quoted in another JSON string (its quotes left out).
      {"json inside json",
       [](const std::string& s) {
         std::string twice = json_inner(nlohmann::json(s).dump(), false);
         return twice.substr(2, twice.size() - 4);
       }},
      // That string quoted once more, by a JSON answer that carries the echo as its text.
      {"json inside json inside json",
       [](const std::string& s) {
         std::string thrice = json_inner(json_inner(nlohmann::json(s).dump(), false), false);
         return thrice.substr(4, thrice.size() - 8);
       }},
      {"percent lower-case", [](const std::string& s) { return percent(s, false, false); }},
      {"percent upper-case", [](const std::string& s) { return percent(s, true, false); }},
      {"form-encoded", [](const std::string& s) { return percent(s, true, true); }},
      {"html decimal", [](const std::string& s) { return html_numeric(s, false); }},
      {"html hex", [](const std::string& s) { return html_numeric(s, true); }},
      {"html named", [](const std::string& s) { return html_named(s); }},
  };
  return forms;
}

// Every echo form of each secret, for looking them up in what a test reads back.
inline std::vector<std::string> every_form_of(const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  for (const std::string& s : secrets)
    for (const EchoForm& f : echo_forms()) out.push_back(f.of(s));
  return out;
}

}  // namespace kv::test
