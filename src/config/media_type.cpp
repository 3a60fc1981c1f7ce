/*
 * Picks the media type of an embedded file: the name's extension decides for pages, scripts, style
 * sheets, SVG and JSON, the leading bytes decide for the listed picture formats, and anything else
 * is sent as an octet stream.
 */
#include "config/media_type.hpp"

#include <array>
#include <utility>

namespace kv::config {
namespace {

// Takes the text after the last dot of the last path segment: "/assets/main-x.js" gives "js",
// while "/a.b/c" gives nothing because its dot comes before the last slash.
std::string_view extension(std::string_view key) {
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

std::string_view sniff_picture(std::string_view b) {
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.starts_with(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  return {};
}

}  // namespace

std::string media_type_for(std::string_view key, std::string_view bytes) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kByName = {{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"json", "application/json"},
  }};
  std::string_view ext = extension(key);
  // The comparison is exact and case-sensitive, so "INDEX.HTML" falls through to content sniffing.
  for (auto [name, type] : kByName) {
    if (ext == name) return std::string(type);
  }
  // A name such as "logo.png" is typed only by its bytes; bytes that are no known picture format
  // end as "application/octet-stream".
  if (auto type = sniff_picture(bytes); !type.empty()) return std::string(type);
  return "application/octet-stream";
}

}  // namespace kv::config
