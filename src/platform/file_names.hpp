#pragma once
// Folder listings and sibling lookups that behave like the simulators' own platform: listings come
// sorted by name (so every scan is deterministic) and file names are matched ignoring ASCII case.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace kv::platform {

struct FolderEntry {
  std::filesystem::path path;
  std::filesystem::file_time_type last_write_time;
  bool regular_file = false;  // the entry itself (not followed) is a regular file
};

// The entry at `path` itself, not followed when it is a symlink, is a regular file: not a FIFO, a
// device, a socket, a folder or a link. Session files are the simulators' own regular files.
bool is_regular_file_entry(const std::filesystem::path& path);

// A stat's modification time (`st_mtim`) on the filesystem clock.
std::filesystem::file_time_type file_time_of(const timespec& mtime);

// The folder's entries sorted by file name (bytes). Entries whose metadata cannot be read are left
// out; `ec` is set, and nothing is listed, when the folder itself cannot be listed.
std::vector<FolderEntry> list_folder_sorted(const std::filesystem::path& folder, std::error_code& ec);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The entry of `folder` named `file_name`: the exact name when it exists, else the first entry (by
// name) that matches ignoring ASCII case. Answers the entry's real path.
std::optional<std::filesystem::path> find_in_folder(const std::filesystem::path& folder, std::string_view file_name);

// The file beside `path` with the same stem and the extension `extension` (without the dot),
// looked up as find_in_folder does.
std::optional<std::filesystem::path> find_sibling_with_extension(const std::filesystem::path& path,
                                                                 std::string_view extension);

}  // namespace kv::platform
