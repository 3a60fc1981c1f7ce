#pragma once
// How paths and file-derived names are written into log lines and compared: outside text first
// becomes valid UTF-8, and control characters are escaped so a file name cannot forge a log line.
#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// The path as text, with U+FFFD for what is not valid UTF-8 (also the text candidates are
// de-duplicated by).
std::string path_text(const std::filesystem::path& path);

// The quoted diagnostic form: between double quotes, backslashes and quotes escaped, control
// characters escaped.
std::string quoted_path(const std::filesystem::path& path);

// A session name as written plainly in a log line, control characters escaped.
std::string loggable_name(std::string_view name);

}  // namespace kv
