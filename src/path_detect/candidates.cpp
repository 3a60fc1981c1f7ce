/*
 * Builds ordered lists of folders to probe, with no two entries of the same text. CandidateList
 * keeps the insertion order in paths_ and the path_text of each accepted path in seen_, so the
 * first occurrence of a text wins. Documents candidates are pushed without checking that they
 * exist, while Proton roots and user Documents folders are kept only if they exist.
 */
#include "path_detect/candidates.hpp"

#include <cstdlib>

#include "path_detect/path_text.hpp"
#include "platform/file_names.hpp"
#include "platform/known_folders.hpp"

namespace kv {
namespace fs = std::filesystem;

namespace {
constexpr const char* kProfileProtonRoots[] = {
    ".steam/steam/steamapps/compatdata",
    ".local/share/Steam/steamapps/compatdata",
    ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata",
};
constexpr const char* kProgramFilesVariable = "ProgramFiles(x86)";
constexpr const char* kProgramFilesProtonRoot = "Steam/steamapps/compatdata";
constexpr const char* kAccSteamAppId = "805550";
constexpr const char* kPrefixUsers = "pfx/drive_c/users";

bool is_existing_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
}  // namespace

void CandidateList::push_candidate(const fs::path& path) {
  if (path.empty()) return;
  // The second member of insert is true only for a new text; two paths whose invalid bytes repair
  // to the same text count as one.
  if (seen_.insert(path_text(path)).second) paths_.push_back(path);
}

void CandidateList::push_existing_dir(const fs::path& path) {
  if (!is_existing_dir(path)) return;
  if (seen_.insert(path_text(path)).second) paths_.push_back(path);
}

void push_user_documents(CandidateList& out, const fs::path& users) {
  if (!is_existing_dir(users)) return;
  std::error_code ec;
  for (const auto& entry : platform::list_folder_sorted(users, ec)) out.push_existing_dir(entry.path / "Documents");
}

std::vector<fs::path> documents_candidates() {
  CandidateList out;
  if (auto documents = platform::documents_dir()) out.push_candidate(*documents);
  if (auto profile = platform::profile_dir()) {
    out.push_candidate(*profile / "Documents");
    out.push_candidate(*profile / "OneDrive" / "Documents");
    out.push_candidate(*profile / "OneDrive");
  }
  return out.paths();
}

std::vector<fs::path> proton_documents_candidates() {
  CandidateList roots;
  if (auto profile = platform::profile_dir()) {
    for (const char* root : kProfileProtonRoots) roots.push_existing_dir(*profile / root);
  }
  if (const char* program_files = std::getenv(kProgramFilesVariable)) {
    roots.push_existing_dir(fs::path(program_files) / kProgramFilesProtonRoot);
  }
  CandidateList out;
  for (const auto& root : roots.paths()) {
    // ACC's own prefix is pushed first. The listing below reaches it again, but the list drops it
    // as a repeat.
    push_user_documents(out, root / kAccSteamAppId / kPrefixUsers);
    std::error_code ec;
    // Every other prefix under the root is tried too, in name order. A root that cannot be listed
    // adds nothing beyond ACC's prefix.
    for (const auto& entry : platform::list_folder_sorted(root, ec))
      push_user_documents(out, entry.path / kPrefixUsers);
  }
  return out.paths();
}

}  // namespace kv
