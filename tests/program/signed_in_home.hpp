#pragma once
// The home a program run starts signed in with: settings.json holding `settings`, and an auth.json
// with a plain token, as an older auth.json holds it (no Secret Service is needed to read it).
#include <nlohmann/json.hpp>

#include <string>

#include "temp_home.hpp"

namespace kv::test {

inline void lay_signed_in_home(const TempHome& home, const nlohmann::ordered_json& settings, const std::string& api,
                               const std::string& user_json) {
  write_file(home.app_data() / "settings.json", nlohmann::ordered_json{{"settings", settings}}.dump());
  nlohmann::ordered_json auth = {{"token", "e2e-token"}, {"api_url", api}, {"user", nlohmann::json::parse(user_json)}};
  write_file(home.app_data() / "auth.json", auth.dump());
}

}  // namespace kv::test
