#pragma once
// Reading ACC's MoTeC folder out of the game's JSON configuration files.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace kv {

// The first MoTeC folder named by a "json" file of `config_folder` (files taken by name). A file that
// is not readable UTF-8 text ends the scan with nothing; a file that does not parse is skipped.
std::optional<std::filesystem::path> find_motec_path_in_acc_config(const std::filesystem::path& config_folder);

// The result of a scan that may have to stop everything.
struct AccConfigScan {
  std::optional<std::filesystem::path> found;
  bool aborted = false;  // a file could not be read as UTF-8 text
};
AccConfigScan scan_acc_config_folder(const std::filesystem::path& config_folder);

// The first accepted MoTeC path inside a parsed configuration value. Only absolute paths are taken.
std::optional<std::filesystem::path> find_motec_path_in_json(const nlohmann::json& value);

}  // namespace kv
