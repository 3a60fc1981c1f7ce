#pragma once
// The application's shared state: the signed-in session, the user's settings and the
// per-simulator upload counters, each behind its own lock held only to copy or replace a value.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "state/app_settings.hpp"
#include "state/user_info.hpp"
#include "support/time.hpp"

namespace kv {

struct AuthSession {
  std::optional<std::string> token;
  std::optional<UserInfo> user;
};

// What the page says about the session beside who is signed in: the stored session stayed closed
// (the keyring was not unlocked at the start, or no keyring service answers), or the one held is
// not stored (yet: the keyring has still to answer; or not at all: no key keeps it, no keyring
// service answers).
enum class SessionNotice {
  none,
  kept_for_next_start,
  kept_without_keyring_service,
  until_stored,
  this_run_only,
  this_run_only_without_keyring_service
};

struct SimUploadStats {
  uint32_t files_uploaded_session = 0;
  uint32_t files_uploaded_total = 0;
  std::optional<UtcTime> last_upload_at;
};

class AppState {
 public:
  AppSettings read_settings() const;
  void replace_settings(AppSettings settings);
  // Reads and changes the settings under one hold of their lock, so that no change made by
  // another task meanwhile is put back by an older copy. `change` only edits the record.
  void update_settings(const std::function<void(AppSettings&)>& change);
  void set_api_base_url(std::string url);
#ifdef KV_TEST_HOOKS
  // Test builds: `act` runs once, right after the next copy of the settings is taken and their
  // lock let go, so a test can change them between a reader's copy and what it does with it.
  void after_next_settings_read(std::function<void()> act);
#endif

  std::optional<UserInfo> read_session_user() const;
  std::optional<std::string> read_session_token() const;
  bool has_session_token() const;
  AuthSession read_auth_session() const;
  bool session_token_is(std::string_view token) const;
  void set_auth_session(std::optional<std::string> token, std::optional<UserInfo> user);
  // Answers the session it ended, so a sign-out acts on exactly the session it took away.
  AuthSession clear_auth_session();
  // For an answer about the session of `token` that arrives after an await: each changes the
  // session only while its token is still `token`, and says whether it did.
  bool replace_session_user_if(std::string_view token, UserInfo user);
  bool clear_auth_session_if(std::string_view token);
  // Sign-ins and sign-outs in the order they began. A sign-in's answer is applied only while no
  // later one has begun, so the user's last action wins whatever order the service answers in.
  uint64_t begin_auth_action();
  // A sign-out is such an action, and it also supersedes the start's stored session.
  uint64_t begin_sign_out();
  // Sets api_base_url (when given), then the session, only while `action` is the latest; says
  // whether it did. An applied sign-in supersedes the start's stored session.
  bool apply_sign_in_if_latest(uint64_t action, std::optional<std::string> api_url, std::string token, UserInfo user);

  // The sign-ins applied and sign-outs begun so far. The start's stored session, whose key comes
  // late, is applied (or said to be kept) only while this count is still the one the restore
  // read: a sign-in that failed, or is still waiting for the service, leaves it to come.
  uint64_t session_changes() const;
  bool apply_stored_session_if_unchanged(uint64_t changes, std::string token, UserInfo user);
  bool note_stored_session_kept_if_unchanged(uint64_t changes, SessionNotice notice);

  // Every new session or sign-out clears the notice.
  SessionNotice session_notice() const;
  // Sets the notice of the session of `token` while it is still the one held.
  bool note_session_notice_if(std::string_view token, SessionNotice notice);

  void record_sim_upload(const std::string& sim_id);
  void reset_session_upload_counts();
  std::map<std::string, UtcTime> last_upload_times() const;
  uint32_t files_uploaded_session_for(const std::string& sim_id) const;
  uint32_t files_uploaded_total_for(const std::string& sim_id) const;
  std::optional<UtcTime> last_upload_at_for(const std::string& sim_id) const;
  // Restore: sets last_upload_at of each simulator under one lock.
  void restore_last_upload_times(const std::map<std::string, UtcTime>& times);

 private:
  mutable std::shared_mutex auth_mutex_, settings_mutex_, stats_mutex_;
  // Taken before the other two, never while holding either: a sign-in is applied whole or not at
  // all against the actions that begin meanwhile.
  mutable std::mutex auth_action_mutex_;
  uint64_t latest_auth_action_ = 0;
  uint64_t session_changes_ = 0;  // with auth_action_mutex_
  AuthSession auth_;
  SessionNotice notice_ = SessionNotice::none;  // with auth_mutex_
  AppSettings settings_;
  std::map<std::string, SimUploadStats> upload_stats_;
#ifdef KV_TEST_HOOKS
  mutable std::mutex settings_read_hook_mutex_;
  mutable std::function<void()> after_settings_read_;
#endif
};

// "pt", "en", "es" or "it".
std::string normalize_locale(std::string_view text);

}  // namespace kv
