#pragma once
// The settings the live-coach GUI tests start the program with: AMS2 on, the coach in text mode
// and English, nothing that talks to a service.
#include <nlohmann/json.hpp>

#include "state/app_settings.hpp"
#include "temp_home.hpp"

namespace kv::test {

inline void lay_coach_settings(const TempHome& home) {
  AppSettings s;
  s.api_base_url = "http://127.0.0.1:9";  // nothing here talks to a service
  s.acc_enabled = false;
  s.iracing_enabled = false;
  s.start_on_boot = false;
  s.ams2_enabled = true;
  s.coach_mode = "text";
  s.ui_locale = "en";
  nlohmann::ordered_json store;
  store["settings"] = settings_to_json(s);
  write_file(home.app_data() / "settings.json", store.dump());
}

}  // namespace kv::test
