/*
 * Turns paths and names into text for log lines: invalid UTF-8 is repaired first, then quoted_path
 * escapes backslashes and quotes before escape_controls handles control characters.
 */
#include "path_detect/path_text.hpp"

#include "support/utf8.hpp"

namespace kv {

std::string path_text(const std::filesystem::path& path) { return repair_utf8(path.native()); }

std::string quoted_path(const std::filesystem::path& path) {
  std::string escaped;
  for (char c : path_text(path)) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return "\"" + escape_controls(escaped) + "\"";
}

std::string loggable_name(std::string_view name) { return escape_controls(repair_utf8(name)); }

}  // namespace kv
