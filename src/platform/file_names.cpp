#include "platform/file_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <chrono>

namespace kv::platform {
namespace fs = std::filesystem;

std::vector<FolderEntry> list_folder_sorted(const fs::path& folder, std::error_code& ec) {
  std::vector<FolderEntry> out;
  ec.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    ec.assign(errno, std::generic_category());
    return out;
  }
  // The names first, sorted as they are; each path is built once, in its place.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) ec.assign(errno, std::generic_category());
      break;
    }
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (ec) {
    // A listing cut short is not a listing: report it as the folder not being listable.
    ::closedir(dir);
    return out;
  }
  std::sort(names.begin(), names.end());
  out.reserve(names.size());
  const int dir_fd = ::dirfd(dir);
  for (const auto& name : names) {
    // One stat per entry, relative to the open folder (no walk of the whole path): for a regular
    // file it answers both the kind and the time. Only a link is looked up again, for the time of
    // what it names (a dangling one is left out).
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool regular = S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode) && ::fstatat(dir_fd, name.c_str(), &st, 0) != 0) continue;
    out.push_back({folder / name, file_time_of(st.st_mtim), regular});
  }
  ::closedir(dir);
  return out;
}

fs::file_time_type file_time_of(const timespec& mtime) {
  return std::chrono::file_clock::from_sys(
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(mtime.tv_sec) + std::chrono::nanoseconds(mtime.tv_nsec))));
}

bool is_regular_file_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<fs::path> find_in_folder(const fs::path& folder, std::string_view file_name) {
  std::error_code ec;
  fs::path exact = folder / fs::path(std::string(file_name));
  auto status = fs::status(exact, ec);
  if (!ec && fs::exists(status)) return exact;
  for (const auto& entry : list_folder_sorted(folder, ec)) {
    if (equals_ignoring_ascii_case(entry.path.filename().native(), file_name)) return entry.path;
  }
  return std::nullopt;
}

std::optional<fs::path> find_sibling_with_extension(const fs::path& path, std::string_view extension) {
  std::string name = path.stem().native();
  name += '.';
  name += extension;
  return find_in_folder(path.parent_path(), name);
}

}  // namespace kv::platform
