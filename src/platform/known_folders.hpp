#pragma once
#include <filesystem>
#include <optional>

namespace kv::platform {
inline constexpr const char* kAppIdentifier = "io.orvanta.client";
// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Documents.
std::optional<std::filesystem::path> documents_dir();
// $HOME.
std::optional<std::filesystem::path> profile_dir();
// $XDG_DATA_HOME, default $HOME/.local/share.
std::optional<std::filesystem::path> roaming_data_dir();
// $XDG_CONFIG_HOME, default $HOME/.config.
std::optional<std::filesystem::path> config_dir();
// $XDG_CACHE_HOME, default $HOME/.cache.
std::optional<std::filesystem::path> cache_dir();
// roaming_data_dir() / io.orvanta.client.
std::optional<std::filesystem::path> app_data_dir();
}  // namespace kv::platform
