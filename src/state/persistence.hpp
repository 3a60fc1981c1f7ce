#pragma once
// settings.json ("settings", "upload_stats") and auth.json ("token", "api_url", "user") through
// the shell's stores, and the start-up restore into AppState.
#include <string>

#include "platform/data_protection.hpp"
#include "shell/app.hpp"
#include "state/app_state.hpp"

namespace kv {

inline constexpr const char* SETTINGS_STORE = "settings.json";
inline constexpr const char* AUTH_STORE = "auth.json";
// Marks a protected token in auth.json; a value without it is a plain token.
inline constexpr std::string_view PROTECTED_TOKEN_MARKER = "kvp1:";

// The protection used for the token: the one registered on the App, else the Secret Service one
// (registered on first use).
platform::DataProtection& token_protection(shell::App& app);

// Writes `settings` as they are given (the tests lay a file with it).
void persist_settings(shell::App& app, const AppSettings& settings);
// Writes the settings AppState holds when the store's turn comes, so that of two writers the
// slower never puts back an older copy.
void persist_current_settings(shell::App& app);
void persist_upload_times(shell::App& app);
// `prompting`: whether the Secret Service may ask the user (create or unlock the keyring) to keep
// the token; only the user's own sign-in allows it. Without the key the token is kept for this
// run only. Either may wait on the user for minutes: call them off the async runtime's workers.
void persist_auth(shell::App& app, const std::string& token, const std::string& api_url, const UserInfo& user,
                  platform::Prompting prompting = platform::Prompting::never);
void clear_persisted_auth(shell::App& app);
// For an answer that arrives after an await: auth.json is written only while AppState still holds
// `token`, and cleared only while it holds no token. A sign-in or sign-out changes memory before
// it writes the file, so deciding this under the store's lock never undoes its file.
void persist_auth_if_current(shell::App& app, const std::string& token, const std::string& api_url,
                             const UserInfo& user, platform::Prompting prompting = platform::Prompting::never);
void clear_persisted_auth_if_signed_out(shell::App& app);
// May ask the user to unlock the keyring and wait for the answer: setup runs it off the main
// thread while the windows are served.
void restore_from_disk(shell::App& app);
// Makes the launch-at-login entry match `enabled`.
Status sync_autostart(shell::Autostart& autostart, bool enabled);

// The JSON form of the last upload times (simulator id -> RFC 3339 UTC text).
nlohmann::json upload_times_to_json(const std::map<std::string, UtcTime>& times);

}  // namespace kv
