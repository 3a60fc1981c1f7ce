/*
 * Turns an answer's body into UTF-8 text. content_type_charset finds the charset parameter in a
 * Content-Type value. decode_body_text converts the body from that set with iconv unless the set
 * is UTF-8, and keeps the raw bytes when iconv does not know the set. Both paths end in
 * repair_utf8.
 */
#include "api/body_text.hpp"

#include <iconv.h>

#include <cerrno>

#include "support/utf8.hpp"

namespace kv::api {
namespace {

// Folds only ASCII A–Z and does not use the C locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Case-insensitive, so "Utf-8" and "UTF8" skip iconv, while any other alias is converted by iconv.
bool names_utf8(const std::string& charset) {
  std::string lower;
  for (char c : charset) lower += ascii_lower(c);
  return lower == "utf-8" || lower == "utf8";
}

// Converts with iconv; a sequence the set does not allow becomes U+FFFD and the next byte is
// tried. Answers none when the set is not known.
std::optional<std::string> convert_to_utf8(const std::string& body, const std::string& charset) {
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char* in = const_cast<char*>(body.data());
  size_t in_left = body.size();
  char buffer[4096];
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof buffer;
    size_t rc = ::iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(buffer, sizeof buffer - dst_left);
    if (rc != static_cast<size_t>(-1)) continue;
    // E2BIG means the 4096-byte buffer filled up; its bytes were appended above, so the next pass
    // resumes where iconv stopped.
    if (errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    // EINVAL is an incomplete sequence at the end, so no further input is left to try.
    if (errno == EINVAL) break;  // cut short at the end
    ++in;                        // EILSEQ: skip the offending byte
    --in_left;
  }
  char* dst = buffer;
  size_t dst_left = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &dst, &dst_left);  // the shift state's closing bytes
  out.append(buffer, sizeof buffer - dst_left);
  ::iconv_close(cd);
  return out;
}

}  // namespace

// Checks each ';'-separated parameter after the media type and returns the first non-empty
// charset. Example: in text/json; Charset="ISO-8859-1" the ';' is at 9, the trimmed name
// lower-cases to charset, and the quotes are stripped, giving ISO-8859-1.
std::optional<std::string> content_type_charset(std::string_view content_type) {
  size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    size_t next = rest.find(';');
    std::string_view param = trimmed(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      std::string name;
      for (char c : trimmed(param.substr(0, eq))) name += ascii_lower(c);
      std::string_view value = trimmed(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      if (name == "charset" && !value.empty()) return std::string(value);
    }
    // next counts from rest, which begins at at + 1, so the following ';' is at at + 1 + next.
    at = next == std::string_view::npos ? next : at + 1 + next;
  }
  return std::nullopt;
}

std::string decode_body_text(const std::string& body, const std::optional<std::string>& content_type) {
  auto charset = content_type ? content_type_charset(*content_type) : std::nullopt;
  if (charset && !names_utf8(*charset)) {
    if (auto converted = convert_to_utf8(body, *charset)) return repair_utf8(*converted);
  }
  return repair_utf8(body);
}

}  // namespace kv::api
