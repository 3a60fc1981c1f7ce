/*
 * Moves AppState to and from two stores: SETTINGS_STORE holds the settings and per-simulator
 * upload times, and AUTH_STORE holds the token, API URL and user. A token is written only in
 * protected form, prefixed by PROTECTED_TOKEN_MARKER, through a DataProtection object created once
 * per App. At start, restore_from_disk loads settings and stats and returns a protected token as a
 * StoredSession. restore_stored_session later unprotects it, which may prompt, and applies it only
 * if no sign-in or sign-out changed the session meanwhile.
 */
#include "state/persistence.hpp"

#include <functional>

#include "support/log.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::state";

// Each write of auth.json is one store update, and `still_wanted` is asked inside it: the store
// serialises its operations under its own lock (taken before AppState's, never the other way).
AuthWrite write_auth(shell::App& app, const std::string& token, const std::string& api_url, const UserInfo& user,
                     const std::function<bool()>& still_wanted, platform::Prompting prompting, bool quiet) {
  // Protected before the lock: the key's lookup may wait on the Secret Service (and on the user).
  auto protected_token = token_protection(app).protect(token, prompting);
  if (!protected_token) {
    // Never in the clear, and the file keeps the session it holds for the next start: the new one
    // lasts for this run only.
    if (!still_wanted()) return AuthWrite::not_written;
    if (!quiet) log::warn(kTarget, "Session token kept for this run only: {}", protected_token.error().chain());
    // notice_after turns no_keyring_service into this_run_only_without_keyring_service, and any
    // other failure into this_run_only.
    return platform::no_keyring_service(protected_token.error()) ? AuthWrite::no_keyring_service
                                                                 : AuthWrite::this_run_only;
  }
  bool written = false;
  (void)app.store(AUTH_STORE)->update([&](nlohmann::ordered_json& file) {
    // This is asked again inside the store update, after a protect call that may have waited on
    // the user, so a session signed out or replaced meanwhile is not written; returning false
    // leaves written false.
    if (!still_wanted()) return false;
    file["token"] = std::string(PROTECTED_TOKEN_MARKER) + *protected_token;
    file["api_url"] = api_url;
    file["user"] = user_to_json(user);
    written = true;
    return true;
  });
  // The update's own Status is dropped; only whether the lambda wrote is reported.
  return written ? AuthWrite::stored : AuthWrite::not_written;
}

void clear_auth(shell::App& app, const std::function<bool()>& still_wanted) {
  (void)app.store(AUTH_STORE)->update([&](nlohmann::ordered_json& file) {
    // Only token and user are erased; api_url stays in the file and restore_from_disk still
    // applies it.
    if (!still_wanted()) return false;
    file.erase("token");
    file.erase("user");
    return true;
  });
}
}  // namespace

platform::DataProtection& token_protection(shell::App& app) {
  // The state is checked once without the mutex and again with it, so two threads asking at once
  // create only one AesGcmProtection; the static mutex is shared by every App.
  if (auto p = app.state<platform::DataProtection>()) return *p;
  static std::mutex creating;
  std::lock_guard lock(creating);
  if (auto p = app.state<platform::DataProtection>()) return *p;
  app.manage<platform::DataProtection>(
      std::make_shared<platform::AesGcmProtection>(platform::make_secret_service_key_store()));
  return *app.state<platform::DataProtection>();
}

nlohmann::json upload_times_to_json(const std::map<std::string, UtcTime>& times) {
  nlohmann::json j = nlohmann::json::object();
  for (auto& [id, t] : times) j[id] = format_rfc3339(t);
  return j;
}

void persist_settings(shell::App& app, const AppSettings& settings) {
  auto store = app.store(SETTINGS_STORE);
  // This writes the copy it is given. persist_current_settings instead reads AppState inside the
  // store update, so an older copy cannot overwrite a later change.
  store->set("settings", settings_to_json(settings));
  (void)store->save();
}

void persist_current_settings(shell::App& app) {
  auto state = app.state<AppState>();
  if (!state) return;
  (void)app.store(SETTINGS_STORE)->update([&](nlohmann::ordered_json& file) {
    file["settings"] = settings_to_json(state->read_settings());
    return true;
  });
}

void persist_upload_times(shell::App& app) {
  auto state = app.state<AppState>();
  if (!state) return;
  auto store = app.store(SETTINGS_STORE);
  store->set("upload_stats", upload_times_to_json(state->last_upload_times()));
  (void)store->save();
}

void persist_auth(shell::App& app, const std::string& token, const std::string& api_url, const UserInfo& user,
                  platform::Prompting prompting) {
  (void)write_auth(
      app, token, api_url, user, [] { return true; }, prompting, false);
}

void clear_persisted_auth(shell::App& app) {
  clear_auth(app, [] { return true; });
}

AuthWrite persist_auth_if_current(shell::App& app, const std::string& token, const std::string& api_url,
                                  const UserInfo& user, platform::Prompting prompting, bool quiet) {
  auto state = app.state<AppState>();
  // state is captured into the check, which write_auth runs both after protecting and inside the
  // update; a missing AppState counts as not current.
  return write_auth(
      app, token, api_url, user, [&] { return state && state->session_token_is(token); }, prompting, quiet);
}

SessionNotice notice_after(AuthWrite w) {
  switch (w) {
    case AuthWrite::this_run_only: return SessionNotice::this_run_only;
    case AuthWrite::no_keyring_service: return SessionNotice::this_run_only_without_keyring_service;
    default: return SessionNotice::none;
  }
}

void clear_persisted_auth_if_signed_out(shell::App& app) {
  auto state = app.state<AppState>();
  clear_auth(app, [&] { return state && !state->has_session_token(); });
}

std::optional<StoredSession> restore_from_disk(shell::App& app) {
  auto state = app.state<AppState>();
  if (!state) return std::nullopt;

  auto settings_store = app.store(SETTINGS_STORE);
  if (auto v = settings_store->get("settings")) {
    // Settings that fail to decode are skipped without a log, leaving the defaults; a decoded
    // locale such as "EN" is stored as "en".
    if (auto s = settings_from_json(*v)) {
      s->ui_locale = normalize_locale(s->ui_locale);
      state->replace_settings(std::move(*s));
      log::info(kTarget, "Settings restored from disk");
    }
  }
  if (auto v = settings_store->get("upload_stats"); v && v->is_object()) {
    std::map<std::string, UtcTime> times;
    // All or nothing: one entry that is not an RFC 3339 string, such as a number, discards every
    // restored time.
    bool all_ok = true;
    for (auto& [id, t] : v->items()) {
      auto parsed = t.is_string() ? parse_rfc3339(t.get<std::string>()) : std::nullopt;
      if (!parsed) {
        all_ok = false;
        break;
      }
      times[id] = *parsed;
    }
    if (all_ok) {
      state->restore_last_upload_times(times);
      log::info(kTarget, "Upload stats restored from disk");
    }
  }

  auto auth_store = app.store(AUTH_STORE);
  std::optional<std::string> token;
  if (auto v = auth_store->get("token"); v && v->is_string()) token = v->get<std::string>();
  std::optional<std::string> api_url;
  if (auto v = auth_store->get("api_url"); v && v->is_string()) api_url = v->get<std::string>();
  std::optional<UserInfo> user;
  if (auto v = auth_store->get("user")) {
    if (auto u = user_from_json(*v)) user = std::move(*u);
  }
  // The saved api_url is applied even when no token or user follows.
  if (api_url) state->set_api_base_url(*api_url);
  if (!token) return std::nullopt;
  // Without its user the token serves nothing: it goes without a question to the keyring.
  if (!user) {
    log::warn(kTarget, "Auth token found but user profile missing \xE2\x80\x94 session cleared");
    auth_store->remove("token");
    (void)auth_store->save();
    return std::nullopt;
  }
  // A marked token is only stripped of its marker here, not unprotected. The session_changes
  // snapshot lets restore_stored_session refuse it if the user signs in or out before the keyring
  // answers.
  if (token->starts_with(PROTECTED_TOKEN_MARKER))
    return StoredSession{token->substr(PROTECTED_TOKEN_MARKER.size()), std::move(*user), state->session_changes()};
  state->set_auth_session(std::move(token), std::move(user));  // a plain token from an older file
  log::info(kTarget, "Auth session restored from disk");
  return std::nullopt;
}

StoredSessionOutcome restore_stored_session(shell::App& app, const StoredSession& stored) {
  auto state = app.state<AppState>();
  // A token that stays unreadable is left in the file for a later start (the keyring unlocked
  // then, or this user's own key found).
  auto plain = token_protection(app).unprotect(stored.protected_token, platform::Prompting::allowed);
  if (!plain) {
    log::warn(kTarget, "Stored session not restored, kept for the next start: {}", plain.error().chain());
    auto notice = platform::no_keyring_service(plain.error()) ? SessionNotice::kept_without_keyring_service
                                                              : SessionNotice::kept_for_next_start;
    // When the count has moved, the notice is not set and the result is superseded, so a newer
    // session's notice is left as it is.
    return state->note_stored_session_kept_if_unchanged(stored.changes, notice)
               ? StoredSessionOutcome::kept_for_next_start
               : StoredSessionOutcome::superseded;
  }
  if (!state->apply_stored_session_if_unchanged(stored.changes, std::move(*plain), stored.user)) {
    log::info(kTarget, "Stored session not applied: the user signed in or out while the keyring was asked");
    return StoredSessionOutcome::superseded;
  }
  log::info(kTarget, "Auth session restored from disk");
  return StoredSessionOutcome::restored;
}

Status sync_autostart(shell::Autostart& autostart, bool enabled) {
  auto current = autostart.is_enabled();
  if (!current) return fail(current.error());
  // Only a differing state is written, but is_enabled may write too: XdgAutostart's version
  // rewrites a foreign or iconless entry before answering true.
  if (*current == enabled) return ok();
  return enabled ? autostart.enable() : autostart.disable();
}

}  // namespace kv
