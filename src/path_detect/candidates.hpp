#pragma once
// The places where the simulators' folders are looked for: the Documents candidates of the user and
// the Documents folders of the Windows users inside Steam's compatibility (Proton) prefixes.
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace kv {

// An ordered list of paths without two of the same text.
class CandidateList {
 public:
  // Appends a non-empty path unless its text was seen.
  void push_candidate(const std::filesystem::path& path);
  // Appends a path that is an existing folder unless its text was seen.
  void push_existing_dir(const std::filesystem::path& path);
  const std::vector<std::filesystem::path>& paths() const { return paths_; }

 private:
  std::vector<std::filesystem::path> paths_;
  std::unordered_set<std::string> seen_;
};

// Appends every existing "Documents" folder of the user folders under `users`.
void push_user_documents(CandidateList& out, const std::filesystem::path& users);

// The known Documents folder, profile/Documents, profile/OneDrive/Documents, profile/OneDrive.
std::vector<std::filesystem::path> documents_candidates();

// Documents folders of the users inside Steam's compatibility prefixes, ACC's prefix first within
// each Steam root.
std::vector<std::filesystem::path> proton_documents_candidates();

}  // namespace kv
