#include "platform/file_names.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace kv::platform {
namespace fs = std::filesystem;

std::vector<FolderEntry> list_folder_sorted(const fs::path& folder, std::error_code& ec) {
  std::vector<FolderEntry> out;
  ec.clear();
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // One lstat per entry: for a regular file it answers both the kind and the time. Only a link
    // is looked up again, for the time of what it names (a dangling one is left out).
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const bool regular = S_ISREG(st.st_mode);
    fs::file_time_type written;
    if (S_ISLNK(st.st_mode)) {
      std::error_code entry_ec;
      written = it->last_write_time(entry_ec);
      if (entry_ec) continue;
    } else {
      written = file_time_of(st.st_mtim);
    }
    out.push_back({it->path(), written, regular});
  }
  if (ec) {
    // A listing cut short is not a listing: report it as the folder not being listable.
    out.clear();
    return out;
  }
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return a.path.filename().native() < b.path.filename().native();
  });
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
