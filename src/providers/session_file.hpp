#pragma once
// Which folder entries may be sessions: only the simulators' own regular files. A FIFO would block
// whoever opens it, a device never ends, and a symlink would send a file from anywhere.
#include <filesystem>
#include <string_view>

namespace kv {

// True when the entry is a regular file (not followed when it is a link); otherwise writes the
// DEBUG line "<prefix>Not a regular file, skipped: <path>" with `target` and answers false.
bool keep_session_file(std::string_view target, std::string_view prefix, const std::filesystem::path& path,
                       bool regular_file);
bool keep_session_file(std::string_view target, std::string_view prefix, const std::filesystem::path& path);

}  // namespace kv
