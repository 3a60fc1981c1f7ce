#pragma once
// Finding the ACC and iRacing folders for the settings page; changes nothing.
#include <optional>
#include <string>

#include "commands/dispatcher.hpp"

namespace kv::commands {

struct DetectSimPathsPayload {
  bool acc_enabled = false;
  bool iracing_enabled = false;
  std::optional<std::string> acc_watch_path, iracing_watch_path;
};

// Object or 4-value array form, by the settings' reading rules.
Result<DetectSimPathsPayload> detect_payload_from_json(const nlohmann::json& v);
// The blocking part: both detections, then the preferred folder of each and the missing list.
nlohmann::ordered_json detect_sim_paths_blocking(const DetectSimPathsPayload& p);
rt::Task<Answer> cmd_detect_sim_paths(shell::App& app, DetectSimPathsPayload p);

}  // namespace kv::commands
