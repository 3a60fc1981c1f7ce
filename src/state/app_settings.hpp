#pragma once
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "support/result.hpp"

namespace kv {

// The service's endpoints, in one place.
inline constexpr const char* DEFAULT_API_BASE_URL = "https://kerbvane.app";

struct AppSettings {
  std::string api_base_url = DEFAULT_API_BASE_URL;
  bool acc_enabled = true;
  std::optional<std::string> acc_watch_path;
  bool iracing_enabled = true;
  std::optional<std::string> iracing_watch_path;
  bool ams2_enabled = false;
  std::string coach_mode = "off";
  std::string ui_locale = "pt";
  bool start_on_boot = true;
  bool minimize_to_tray = true;
  bool show_notifications = true;

  bool operator==(const AppSettings&) const = default;
};

// The written form: 11 keys in field order.
nlohmann::ordered_json settings_to_json(const AppSettings& s);
// Object or 11-value array form; errors name the field. Nothing is normalised.
Result<AppSettings> settings_from_json(const nlohmann::json& value);
// Same, from raw text, so that duplicate keys are seen.
Result<AppSettings> settings_from_text(std::string_view text);

}  // namespace kv
