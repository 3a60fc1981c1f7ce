#pragma once
#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace kv {
// Writes a whole file so that a reader sees either the old or the new content: a temporary file
// in the same folder, fsync, rename over the target, fsync of the folder.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);
// Creates a folder (and its parents) and sets its mode.
Status ensure_private_dir(const std::filesystem::path& dir, unsigned mode = 0700);
}  // namespace kv
