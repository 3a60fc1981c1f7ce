#pragma once
// Finding the simulators' folders when the user has not set them. Plain blocking functions without
// state: they read the file system, the registry and one environment variable.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry.hpp"

namespace kv {

// The folder into which ACC's MoTeC logger writes its .ld/.ldx pairs.
std::optional<std::filesystem::path> detect_acc_motec_path(
    const platform::Registry& registry = platform::system_registry());

// iRacing's telemetry folder.
std::optional<std::filesystem::path> detect_iracing_telemetry_path();

// The detected folder when it exists, else the configured one when it exists, else nothing.
std::optional<std::filesystem::path> prefer_existing_dir(const std::optional<std::filesystem::path>& detected,
                                                         const std::optional<std::string>& configured);

}  // namespace kv
