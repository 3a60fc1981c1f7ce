#pragma once
// Sign-in (e-mail and password, then the e-mailed code), the session check and logout. The
// sign-in commands always answer with an AuthResult, never with a rejection.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/records.hpp"
#include "commands/dispatcher.hpp"
#include "state/persistence.hpp"
#include "state/user_info.hpp"

namespace kv::commands {

struct AuthResult {
  bool success = false;
  std::optional<UserInfo> user;
  std::optional<std::string> error;
  std::optional<bool> mfa_required;
  std::optional<std::string> email, dev_code, dev_hint;
  // What the page says beside who is signed in (AppState's SessionNotice): "kept_for_next_start",
  // "kept_no_keyring_service", "until_stored", "this_run_only" or "this_run_only_no_keyring_service".
  std::optional<std::string> session_notice;
};

// Keys in order; the last five only when set.
nlohmann::ordered_json write_auth_result(const AuthResult& r);
AuthResult auth_failure(std::string text);
// The answer as the page receives it: with the session's notice of now, when there is one.
AuthResult with_session_notice(shell::App& app, AuthResult r);

// Sent to the pages when the start's stored session has been applied late or has stayed closed
// (payload {"restored": bool}); the page asks cmd_validate_session then.
inline constexpr const char* EVENT_STORED_SESSION = "auth:stored_session";
// Sent to the pages when the notice of the session held changes after the sign-in's answer (its
// token stored, or kept for this run only): payload {"notice": text or null}.
inline constexpr const char* EVENT_SESSION_NOTICE = "auth:session_notice";
// The start's stored session, once the keyring has answered: applied as a late sign-in, then
// the uploads start; nothing of it once a sign-in has been applied or a sign-out begun since the
// start.
rt::Task<void> restore_stored_session_late(shell::App& app, StoredSession stored);

struct LoginPayload {
  std::string email, password, api_url;
};
struct MfaVerifyPayload {
  std::string email, code, api_url;
};

rt::Task<AuthResult> cmd_login(shell::App& app, LoginPayload p);
rt::Task<AuthResult> cmd_mfa_send(shell::App& app, LoginPayload p);
rt::Task<AuthResult> cmd_mfa_verify(shell::App& app, MfaVerifyPayload p);
// Makes a signed-in session out of the answer of the sign-in that began as `action` (from
// AppState::begin_auth_action): memory, settings.json, then the uploads; nothing of it once a
// later sign-in or sign-out has begun. The answer never waits for a question of the keyring:
// auth.json gets the token then, on its own.
rt::Task<AuthResult> complete_login(shell::App& app, api::LoginResponse login, std::string api_url, uint64_t action);
#ifdef KV_TEST_HOOKS
// Test builds: registered on the App, awaited by complete_login between its memory change and its
// write of auth.json, so a test can act in between.
struct SignInFileHold {
  std::function<rt::Task<void>()> before_auth_file;
};
#endif
rt::Task<void> post_login_sync(shell::App& app);

rt::Task<AuthResult> validate_session(shell::App& app);
#ifdef KV_TEST_HOOKS
// Test builds: registered on the App, awaited by validate_session between its change of the
// session's user in memory and its write of auth.json.
struct SessionCheckFileHold {
  std::function<rt::Task<void>()> before_auth_file;
};
#endif
std::optional<UserInfo> cmd_get_current_user(shell::App& app);
// Signs out locally at once and answers; the service is told in the background.
rt::Task<void> cmd_logout(shell::App& app);

}  // namespace kv::commands
