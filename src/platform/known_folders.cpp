/*
 * Resolves the per-user folders from the XDG variables and HOME. Only non-empty absolute values
 * are accepted, and otherwise the usual folders under HOME are used. documents_dir reads
 * XDG_DOCUMENTS_DIR from user-dirs.dirs and otherwise uses HOME/Documents.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace kv::platform {
namespace fs = std::filesystem;
namespace {
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  // A relative or empty value is ignored as if unset, so the fallbacks below apply.
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}
}  // namespace

std::optional<fs::path> profile_dir() { return env_path("HOME"); }

std::optional<fs::path> config_dir() {
  if (auto p = env_path("XDG_CONFIG_HOME")) return p;
  if (auto h = profile_dir()) return *h / ".config";
  return std::nullopt;
}

std::optional<fs::path> cache_dir() {
  if (auto p = env_path("XDG_CACHE_HOME")) return p;
  if (auto h = profile_dir()) return *h / ".cache";
  return std::nullopt;
}

std::optional<fs::path> roaming_data_dir() {
  if (auto p = env_path("XDG_DATA_HOME")) return p;
  if (auto h = profile_dir()) return *h / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> app_data_dir() {
  if (auto r = roaming_data_dir()) return *r / kAppIdentifier;
  return std::nullopt;
}

std::optional<fs::path> documents_dir() {
  auto home = profile_dir();
  if (auto cfg = config_dir()) {
    std::ifstream in(*cfg / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
      const std::string key = "XDG_DOCUMENTS_DIR=";
      if (line.rfind(key, 0) != 0) continue;
      std::string v = line.substr(key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      // Only a leading $HOME is expanded: "$HOME/Docs" with HOME=/home/u becomes /home/u/Docs.
      // Without HOME the file is given up and nothing is found.
      if (v.rfind("$HOME", 0) == 0) {
        if (!home) break;
        v = home->string() + v.substr(5);
      }
      // A value that is still not absolute is passed over, and later lines are tried.
      if (!v.empty() && v[0] == '/') return fs::path(v);
    }
  }
  if (home) return *home / "Documents";
  return std::nullopt;
}
}  // namespace kv::platform
