// Finding a bundle's files again where they lie now: renamed in letter case, or an ACC pair or
// iRacing file re-created beside its stored path. Only the stored folder is searched, and only
// regular files count (a FIFO, a device or a link in a file's place is not taken).
#include <system_error>

#include "platform/file_names.hpp"
#include "providers/engine/upload_flow.hpp"
#include "support/utf8.hpp"

namespace kv {
namespace fs = std::filesystem;
namespace {

// The entry of `folder` named `name` (exact, else ignoring ASCII case) when it is a file.
std::optional<fs::path> file_in_folder(const fs::path& folder, const std::string& name) {
  auto found = platform::find_in_folder(folder, name);
  if (found && platform::is_regular_file_entry(*found)) return found;
  return std::nullopt;
}

std::optional<fs::path> folder_of(const fs::path& p) {
  fs::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::string extension_of(const fs::path& p) {
  std::string ext = p.extension().native();
  return ext.empty() ? ext : ext.substr(1);
}

SessionBundle with_files(const SessionBundle& b, fs::path primary, std::optional<fs::path> secondary) {
  SessionBundle r = b;
  r.primary_file = std::move(primary);
  r.secondary_file = std::move(secondary);
  return r;
}

SessionBundle resolve_iracing(const SessionBundle& b) {
  if (platform::is_regular_file_entry(b.primary_file)) return with_files(b, b.primary_file, std::nullopt);
  auto dir = folder_of(b.primary_file);
  if (!dir) return b;
  if (auto found = file_in_folder(*dir, b.session_name + ".ibt")) return with_files(b, *found, std::nullopt);
  std::error_code ec;
  for (const auto& entry : platform::list_folder_sorted(*dir, ec)) {
    const fs::path& p = entry.path;
    if (platform::equals_ignoring_ascii_case(extension_of(p), "ibt") && p.stem().native() == b.session_name &&
        entry.regular_file)
      return with_files(b, p, std::nullopt);
  }
  return b;
}

// Found again only under its own name (the session name, which ends in ".ams2session", plus
// ".json"): another session's file is never taken in its place.
SessionBundle resolve_ams2(const SessionBundle& b) {
  if (platform::is_regular_file_entry(b.primary_file)) return with_files(b, b.primary_file, std::nullopt);
  auto dir = folder_of(b.primary_file);
  if (!dir) return b;
  if (auto found = file_in_folder(*dir, b.session_name + ".json")) return with_files(b, *found, std::nullopt);
  return b;
}

SessionBundle resolve_acc(const SessionBundle& b) {
  if (!b.secondary_file) return b;
  if (platform::is_regular_file_entry(b.primary_file) && platform::is_regular_file_entry(*b.secondary_file)) return b;
  auto dir = folder_of(b.primary_file);
  if (!dir) dir = folder_of(*b.secondary_file);
  if (!dir) return b;
  auto ld = file_in_folder(*dir, b.session_name + ".ld");
  auto ldx = file_in_folder(*dir, b.session_name + ".ldx");
  if (ld && ldx) return with_files(b, *ld, *ldx);
  std::error_code ec;
  for (const auto& entry : platform::list_folder_sorted(*dir, ec)) {
    const fs::path& p = entry.path;
    if (extension_of(p) != "ld") continue;
    const std::string stem = p.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) return b;
    if (stem != b.session_name || !entry.regular_file) continue;
    auto sibling = platform::find_sibling_with_extension(p, "ldx");
    if (sibling && platform::is_regular_file_entry(*sibling)) return with_files(b, p, *sibling);
  }
  return b;
}

}  // namespace

SessionBundle resolve_bundle_files(const SessionBundle& bundle) {
  if (bundle.sim_id == "iracing") return resolve_iracing(bundle);
  if (bundle.sim_id == "ams2") return resolve_ams2(bundle);
  if (bundle.sim_id == "acc") return resolve_acc(bundle);
  return bundle;
}

}  // namespace kv
