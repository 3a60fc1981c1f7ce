/*
 * Decides whether a folder entry is kept as a session file. One form takes a regular-file answer
 * the caller already has; the other asks is_regular_file_entry. A rejected path is logged at
 * DEBUG.
 */
#include "providers/session_file.hpp"

#include "path_detect/path_text.hpp"
#include "platform/file_names.hpp"
#include "support/log.hpp"

namespace kv {

bool keep_session_file(std::string_view target, std::string_view prefix, const std::filesystem::path& path,
                       bool regular_file) {
  if (regular_file) return true;
  log::debug(target, "{}Not a regular file, skipped: {}", prefix, quoted_path(path));
  return false;
}

bool keep_session_file(std::string_view target, std::string_view prefix, const std::filesystem::path& path) {
  return keep_session_file(target, prefix, path, platform::is_regular_file_entry(path));
}

}  // namespace kv
