/*
 * Looks for ACC's MoTeC folder inside the JSON files of a configuration folder. The folder is
 * listed in sorted name order, and each regular .json file is read whole, must be valid UTF-8 and
 * is parsed noting repeated keys. Its value tree is then searched depth first until a string
 * passes motec_path_from_text. A file that cannot be read stops the whole scan with aborted set,
 * while one that does not parse is only skipped.
 */
#include "path_detect/acc_config.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_names.hpp"
#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace kv {
namespace fs = std::filesystem;

namespace {
// Only A to Z are changed, so the bytes of multi-byte UTF-8 sequences pass through untouched.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s, bool (*drop)(char)) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

bool contains(std::string_view s, std::string_view what) { return s.find(what) != std::string_view::npos; }

std::optional<fs::path> motec_path_from_text(std::string_view raw) {
  // Whitespace is trimmed first and quotes second, so ' "/data/x" ' becomes /data/x; whitespace
  // inside the quotes stays.
  std::string_view text = trim(trim(raw, is_space), [](char c) { return c == '"'; });
  if (text.size() <= 2) return std::nullopt;
  const std::string lower = ascii_lower(text);
  const bool has_separator = contains(text, "\\") || contains(text, "/");
  // Without a separator, a text is kept only when it mentions motec or documents. Any kept text
  // must still be absolute, and one that mentions only documents must also be an existing folder.
  if (!has_separator && !contains(lower, "motec") && !contains(lower, "documents")) return std::nullopt;
  fs::path path{std::string(text)};
  // A relative path would be resolved against whatever folder the program runs in.
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  // A path whose text mentions motec is accepted even when no such folder exists; first_existing
  // in detect.cpp checks existence later.
  if (fs::is_directory(path, ec) || contains(lower, "motec")) return path;
  return std::nullopt;
}

std::optional<std::string> read_utf8_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = ss.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}
}  // namespace

std::optional<fs::path> find_motec_path_in_json(const nlohmann::json& value) {
  if (value.is_string()) return motec_path_from_text(value.get_ref<const std::string&>());
  if (value.is_array()) {
    for (const auto& item : value)
      if (auto found = find_motec_path_in_json(item)) return found;
    return std::nullopt;
  }
  if (value.is_object()) {
    // Keys that name the MoTeC or export folder are tried before the rest.
    for (const auto& [key, item] : value.items()) {
      const std::string lower = ascii_lower(key);
      // Keys that mention motec or export get a first pass. The second pass then visits every key,
      // those included.
      if (!contains(lower, "motec") && !contains(lower, "export")) continue;
      if (auto found = find_motec_path_in_json(item)) return found;
    }
    for (const auto& [key, item] : value.items())
      if (auto found = find_motec_path_in_json(item)) return found;
  }
  return std::nullopt;
}

AccConfigScan scan_acc_config_folder(const fs::path& config_folder) {
  std::error_code ec;
  for (const auto& entry : platform::list_folder_sorted(config_folder, ec)) {
    if (entry.path.extension().native() != ".json") continue;
    std::error_code type_ec;
    if (!fs::is_regular_file(entry.path, type_ec)) continue;
    auto text = read_utf8_text(entry.path);
    if (!text) return {std::nullopt, true};
    std::vector<std::string> repeated;
    auto parsed = parse_json_noting_repeats(*text, repeated);
    if (!parsed) continue;
    if (auto found = find_motec_path_in_json(*parsed)) return {found, false};
  }
  return {};
}

std::optional<fs::path> find_motec_path_in_acc_config(const fs::path& config_folder) {
  return scan_acc_config_folder(config_folder).found;
}

}  // namespace kv
