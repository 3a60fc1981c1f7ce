/*
 * Implements AppState's locked accessors: getters copy a value under a shared lock and setters
 * replace it under an exclusive one. Sign-ins and sign-outs are ordered by two counters under
 * auth_action_mutex_, which is taken first and may then take the settings or session lock inside
 * it. The *_if methods compare the held token before changing anything, so an answer for a session
 * already replaced changes nothing. Upload counters live in a per-simulator map whose entries are
 * created on first record or restore.
 */
#include "state/app_state.hpp"

#include <mutex>
#include <utility>

#include "support/text.hpp"

namespace kv {

AppSettings AppState::read_settings() const {
  AppSettings copy;
  {
    std::shared_lock lock(settings_mutex_);
    copy = settings_;
  }
#ifdef KV_TEST_HOOKS
  // The hook is moved out under its own mutex and run after the settings lock is released, so it
  // can read or change the settings itself without deadlocking; std::exchange empties it so it
  // runs once.
  std::function<void()> act;
  {
    std::lock_guard lock(settings_read_hook_mutex_);
    act = std::exchange(after_settings_read_, nullptr);
  }
  if (act) act();
#endif
  return copy;
}
void AppState::replace_settings(AppSettings settings) {
  std::unique_lock lock(settings_mutex_);
  settings_ = std::move(settings);
}
void AppState::update_settings(const std::function<void(AppSettings&)>& change) {
  std::unique_lock lock(settings_mutex_);
  // change runs while the exclusive lock is held, so it must not call back into this object's
  // settings methods.
  change(settings_);
}
void AppState::set_api_base_url(std::string url) {
  update_settings([&](AppSettings& s) { s.api_base_url = std::move(url); });
}
#ifdef KV_TEST_HOOKS
void AppState::after_next_settings_read(std::function<void()> act) {
  std::lock_guard lock(settings_read_hook_mutex_);
  after_settings_read_ = std::move(act);
}
#endif

std::optional<UserInfo> AppState::read_session_user() const {
  std::shared_lock lock(auth_mutex_);
  return auth_.user;
}
std::optional<std::string> AppState::read_session_token() const {
  std::shared_lock lock(auth_mutex_);
  return auth_.token;
}
bool AppState::has_session_token() const {
  std::shared_lock lock(auth_mutex_);
  return auth_.token.has_value();
}
AuthSession AppState::read_auth_session() const {
  std::shared_lock lock(auth_mutex_);
  return auth_;
}
bool AppState::session_token_is(std::string_view token) const {
  std::shared_lock lock(auth_mutex_);
  return auth_.token == token;
}
void AppState::set_auth_session(std::optional<std::string> token, std::optional<UserInfo> user) {
  std::unique_lock lock(auth_mutex_);
  auth_.token = std::move(token);
  auth_.user = std::move(user);
  notice_ = SessionNotice::none;
}
AuthSession AppState::clear_auth_session() {
  std::unique_lock lock(auth_mutex_);
  notice_ = SessionNotice::none;
  return std::exchange(auth_, AuthSession{});
}
bool AppState::replace_session_user_if(std::string_view token, UserInfo user) {
  std::unique_lock lock(auth_mutex_);
  // An optional compared with a string_view: with no token held it never matches, so nothing
  // changes.
  if (auth_.token != token) return false;
  auth_.user = std::move(user);
  return true;
}
bool AppState::clear_auth_session_if(std::string_view token) {
  std::unique_lock lock(auth_mutex_);
  if (auth_.token != token) return false;
  auth_ = AuthSession{};
  notice_ = SessionNotice::none;
  return true;
}

uint64_t AppState::begin_auth_action() {
  std::lock_guard lock(auth_action_mutex_);
  return ++latest_auth_action_;
}
uint64_t AppState::begin_sign_out() {
  std::lock_guard lock(auth_action_mutex_);
  // Bumping session_changes_ here makes a stored-session restore that read the old count be
  // refused.
  ++session_changes_;
  return ++latest_auth_action_;
}
bool AppState::apply_sign_in_if_latest(uint64_t action, std::optional<std::string> api_url, std::string token,
                                       UserInfo user) {
  std::lock_guard lock(auth_action_mutex_);
  // For example, sign-in A gets 1 and sign-in B gets 2; if A's answer arrives last it sees 2 and
  // is dropped, leaving B's session.
  if (latest_auth_action_ != action) return false;
  // Both writes happen while auth_action_mutex_ is still held, so no newer action can begin
  // between setting the URL and setting the session.
  if (api_url) set_api_base_url(std::move(*api_url));
  set_auth_session(std::move(token), std::move(user));
  ++session_changes_;
  return true;
}

uint64_t AppState::session_changes() const {
  std::lock_guard lock(auth_action_mutex_);
  return session_changes_;
}
bool AppState::apply_stored_session_if_unchanged(uint64_t changes, std::string token, UserInfo user) {
  std::lock_guard lock(auth_action_mutex_);
  if (session_changes_ != changes) return false;
  set_auth_session(std::move(token), std::move(user));
  return true;
}
bool AppState::note_stored_session_kept_if_unchanged(uint64_t changes, SessionNotice notice) {
  std::lock_guard lock(auth_action_mutex_);
  if (session_changes_ != changes) return false;
  // Lock order: auth_action_mutex_ first, then auth_mutex_, as in apply_sign_in_if_latest.
  std::unique_lock auth(auth_mutex_);
  notice_ = notice;
  return true;
}

SessionNotice AppState::session_notice() const {
  std::shared_lock lock(auth_mutex_);
  return notice_;
}
bool AppState::note_session_notice_if(std::string_view token, SessionNotice notice) {
  std::unique_lock lock(auth_mutex_);
  if (auth_.token != token) return false;
  notice_ = notice;
  return true;
}

void AppState::record_sim_upload(const std::string& sim_id) {
  auto now = utc_now();
  std::unique_lock lock(stats_mutex_);
  auto& s = upload_stats_[sim_id];
  // Both counters stop at UINT32_MAX instead of wrapping to 0.
  if (s.files_uploaded_session < UINT32_MAX) ++s.files_uploaded_session;
  if (s.files_uploaded_total < UINT32_MAX) ++s.files_uploaded_total;
  s.last_upload_at = now;
}
void AppState::reset_session_upload_counts() {
  std::unique_lock lock(stats_mutex_);
  // Only the per-session counts are zeroed; totals and last upload times stay.
  for (auto& [_, s] : upload_stats_) s.files_uploaded_session = 0;
}
std::map<std::string, UtcTime> AppState::last_upload_times() const {
  std::shared_lock lock(stats_mutex_);
  std::map<std::string, UtcTime> out;
  // Entries without a time are left out of the map.
  for (auto& [id, s] : upload_stats_)
    if (s.last_upload_at) out.emplace(id, *s.last_upload_at);
  return out;
}
uint32_t AppState::files_uploaded_session_for(const std::string& sim_id) const {
  std::shared_lock lock(stats_mutex_);
  auto it = upload_stats_.find(sim_id);
  return it == upload_stats_.end() ? 0 : it->second.files_uploaded_session;
}
uint32_t AppState::files_uploaded_total_for(const std::string& sim_id) const {
  std::shared_lock lock(stats_mutex_);
  auto it = upload_stats_.find(sim_id);
  return it == upload_stats_.end() ? 0 : it->second.files_uploaded_total;
}
std::optional<UtcTime> AppState::last_upload_at_for(const std::string& sim_id) const {
  std::shared_lock lock(stats_mutex_);
  auto it = upload_stats_.find(sim_id);
  return it == upload_stats_.end() ? std::nullopt : it->second.last_upload_at;
}
void AppState::restore_last_upload_times(const std::map<std::string, UtcTime>& times) {
  std::unique_lock lock(stats_mutex_);
  // An unknown id gets a fresh entry with zero counts; existing counts are left as they are.
  for (auto& [id, t] : times) upload_stats_[id].last_upload_at = t;
}

// For example, " EN-us " becomes "en-us" after trim_unicode_whitespace and ASCII lowercasing, then
// matches the "en-" prefix and returns "en"; "english" or "fr" gives "pt".
std::string normalize_locale(std::string_view text) {
  std::string s(trim_unicode_whitespace(text));
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* code : {"en", "es", "it"}) {
    if (s == code) return code;
    if (s.size() > 2 && s.compare(0, 3, std::string(code) + "-") == 0) return code;
  }
  return "pt";
}

}  // namespace kv
