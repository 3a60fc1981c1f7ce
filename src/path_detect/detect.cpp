/*
 * Picks the simulators' folders from ordered candidate lists and returns the first candidate that
 * exists as a folder. The candidates come from the user's Documents folders followed by those
 * inside the Proton prefixes. For ACC they also come from its config files and the registry, which
 * are tried before the default MoTeC folders. Each function builds its list afresh on every call
 * and logs the folder it settles on.
 */
#include "path_detect/detect.hpp"

#include <string_view>

#include "path_detect/acc_config.hpp"
#include "path_detect/candidates.hpp"
#include "path_detect/path_text.hpp"
#include "support/log.hpp"

namespace kv {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::path_detect";
constexpr const char* kAccFolder = "Assetto Corsa Competizione";
constexpr const char* kAccRegistryKey = "Software\\Kunos Simulazioni\\Assetto Corsa Competizione\\Default";
constexpr const char* kAccRegistryValues[] = {"motecUserPath", "motecPath", "motecExportPath", "userPath"};

bool is_existing_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string_view trim_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The two lists are joined without removing repeats; first_existing removes them.
std::vector<fs::path> all_documents_candidates() {
  auto out = documents_candidates();
  for (auto& p : proton_documents_candidates()) out.push_back(std::move(p));
  return out;
}

std::optional<fs::path> first_existing(const std::vector<fs::path>& candidates) {
  CandidateList unique;
  for (const auto& c : candidates) unique.push_candidate(c);
  for (const auto& c : unique.paths())
    if (is_existing_dir(c)) return c;
  return std::nullopt;
}

std::optional<fs::path> motec_path_from_config_files(const std::vector<fs::path>& documents) {
  for (const auto& doc : documents) {
    fs::path config = doc / kAccFolder / "Config";
    if (!is_existing_dir(config)) continue;
    auto scan = scan_acc_config_folder(config);
    // An aborted scan ends the config search for every remaining Documents folder.
    // detect_acc_motec_path still goes on to the registry and the default folders.
    if (scan.aborted) return std::nullopt;
    if (scan.found) return scan.found;
  }
  return std::nullopt;
}

std::optional<fs::path> motec_path_from_registry(const platform::Registry& registry) {
  auto key = registry.open_current_user(kAccRegistryKey);
  if (!key) return std::nullopt;
  for (const char* name : kAccRegistryValues) {
    auto text = key->read_text(name);
    if (!text) continue;
    // The values are tried in order, and the first that names an existing folder after trimming
    // wins; ' /data/x ' is tested as /data/x.
    fs::path path{std::string(trim_space(*text))};
    if (is_existing_dir(path)) return path;
  }
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> detect_iracing_telemetry_path() {
  std::vector<fs::path> candidates;
  for (const auto& doc : all_documents_candidates()) candidates.push_back(doc / "iRacing" / "telemetry");
  auto found = first_existing(candidates);
  if (found) log::debug(kTarget, "iRacing telemetry detected at {}", quoted_path(*found));
  return found;
}

std::optional<fs::path> detect_acc_motec_path(const platform::Registry& registry) {
  const auto documents = all_documents_candidates();
  std::vector<fs::path> candidates;
  // The order of priority is the config-file path, then the registry path, then Assetto Corsa
  // Competizione/MoTeC under each Documents candidate. A config path that does not exist is passed
  // over by first_existing.
  if (auto from_config = motec_path_from_config_files(documents)) candidates.push_back(*from_config);
  if (auto from_registry = motec_path_from_registry(registry)) candidates.push_back(*from_registry);
  for (const auto& doc : documents) candidates.push_back(doc / kAccFolder / "MoTeC");
  auto found = first_existing(candidates);
  if (found) log::debug(kTarget, "ACC MoTeC detected at {}", quoted_path(*found));
  return found;
}

std::optional<fs::path> prefer_existing_dir(const std::optional<fs::path>& detected,
                                            const std::optional<std::string>& configured) {
  // The detected folder wins only while it still exists. The configured text is used as a path as
  // it stands.
  if (detected && is_existing_dir(*detected)) return detected;
  if (configured) {
    fs::path path{*configured};
    if (is_existing_dir(path)) return path;
  }
  return std::nullopt;
}

}  // namespace kv
