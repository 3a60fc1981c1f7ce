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
// run only and auth.json keeps what it holds (the stored session stays for the next start).
// Either may wait on the user for minutes: call them off the async runtime's workers.
void persist_auth(shell::App& app, const std::string& token, const std::string& api_url, const UserInfo& user,
                  platform::Prompting prompting = platform::Prompting::never);
void clear_persisted_auth(shell::App& app);
// For an answer that arrives after an await: auth.json is written only while AppState still holds
// `token`, and cleared only while it holds no token. A sign-in or sign-out changes memory before
// it writes the file, so deciding this under the store's lock never undoes its file.
// Answers whether auth.json was written, or why the session held is kept for this run only (no key
// could protect its token: auth.json is left as it was).
enum class AuthWrite { not_written, stored, this_run_only, no_keyring_service };
// `quiet`: a first try that is followed by another says nothing of its failure.
AuthWrite persist_auth_if_current(shell::App& app, const std::string& token, const std::string& api_url,
                                  const UserInfo& user, platform::Prompting prompting = platform::Prompting::never,
                                  bool quiet = false);
// The notice of a session whose write answered `w` (none once stored).
SessionNotice notice_after(AuthWrite w);
void clear_persisted_auth_if_signed_out(shell::App& app);

// A stored session whose protected token waits for the keyring's key.
struct StoredSession {
  std::string protected_token;  // without the marker
  UserInfo user;
  uint64_t changes = 0;  // AppState::session_changes at the restore: a later one supersedes it
};
// Reads settings.json and auth.json into AppState at once, without the keyring: the settings, the
// upload times, the base URL and a plain token's session. Answers the stored session whose token
// needs the key, for restore_stored_session.
std::optional<StoredSession> restore_from_disk(shell::App& app);
enum class StoredSessionOutcome { restored, kept_for_next_start, superseded };
// Opens the token, which may ask the user to unlock the keyring and wait minutes for the answer
// (call it off the async runtime's workers), then applies the session as a late sign-in: only while
// no sign-in has been applied and no sign-out begun since the restore. auth.json is left as it is
// either way.
StoredSessionOutcome restore_stored_session(shell::App& app, const StoredSession& stored);
// Makes the launch-at-login entry match `enabled`.
Status sync_autostart(shell::Autostart& autostart, bool enabled);

// The JSON form of the last upload times (simulator id -> RFC 3339 UTC text).
nlohmann::json upload_times_to_json(const std::map<std::string, UtcTime>& times);

}  // namespace kv
