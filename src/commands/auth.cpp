#include "commands/auth.hpp"

#include "api/auth.hpp"
#include "commands/live.hpp"
#include "providers/engine/provider_reload.hpp"
#include "state/app_state.hpp"
#include "state/persistence.hpp"
#include "support/log.hpp"
#include "support/text.hpp"
#include "sync_engine_state/sync_events.hpp"

namespace kv::commands {
namespace {
constexpr std::string_view kAuthTarget = "orvanta_client_lib::commands::auth";
constexpr std::string_view kEngineTarget = "orvanta_client_lib::providers::engine";

AuthResult code_sent(const api::MfaRequiredResponse& m) {
  AuthResult r;
  r.mfa_required = true;
  r.email = m.email;
  r.dev_code = m.dev_code;
  r.dev_hint = m.dev_hint;
  return r;
}

std::string trimmed(const std::string& s) { return std::string(trim_unicode_whitespace(s)); }

AuthResult signed_in_as(UserInfo user) {
  AuthResult r;
  r.success = true;
  r.user = std::move(user);
  return r;
}
// A command whose session has changed while it ran answers for the session held now.
AuthResult answer_for_session_held_now(const AppState& state) {
  AuthSession now = state.read_auth_session();
  if (now.token && now.user) return signed_in_as(std::move(*now.user));
  return auth_failure("No session found");
}
// The check applies nothing to a session that has changed since it asked.
AuthResult check_answer_too_late(const AppState& state) {
  log::debug(kAuthTarget, "Session check answered for a session that has since changed; nothing applied");
  return answer_for_session_held_now(state);
}
// Its answer is only logged: the session it names has already ended here, or was never kept.
rt::Task<void> end_remote_session(shell::App& app, std::string api_base_url, std::string token) {
  auto out = co_await api::api_logout(api::new_api_client(app, std::move(api_base_url), std::move(token)));
  if (!out) {
    log::warn(kAuthTarget, "Remote logout failed (continuing local logout): {}", out.error().outer());
  } else {
    log::debug(kAuthTarget, "Remote logout completed");
  }
}
}  // namespace

nlohmann::ordered_json write_auth_result(const AuthResult& r) {
  nlohmann::ordered_json j;
  j["success"] = r.success;
  j["user"] = r.user ? user_to_json(*r.user) : nlohmann::ordered_json(nullptr);
  j["error"] = r.error ? nlohmann::ordered_json(*r.error) : nlohmann::ordered_json(nullptr);
  if (r.mfa_required) j["mfa_required"] = *r.mfa_required;
  if (r.email) j["email"] = *r.email;
  if (r.dev_code) j["dev_code"] = *r.dev_code;
  if (r.dev_hint) j["dev_hint"] = *r.dev_hint;
  if (r.session_notice) j["session_notice"] = *r.session_notice;
  return j;
}

std::optional<std::string> session_notice_text(SessionNotice notice) {
  switch (notice) {
    case SessionNotice::none: return std::nullopt;
    case SessionNotice::kept_for_next_start: return "kept_for_next_start";
    case SessionNotice::kept_without_keyring_service: return "kept_no_keyring_service";
    case SessionNotice::until_stored: return "until_stored";
    case SessionNotice::this_run_only: return "this_run_only";
    case SessionNotice::this_run_only_without_keyring_service: return "this_run_only_no_keyring_service";
  }
  return std::nullopt;
}

AuthResult with_session_notice(shell::App& app, AuthResult r) {
  r.session_notice = session_notice_text(app.state<AppState>()->session_notice());
  return r;
}

rt::Task<void> store_signed_in_token(shell::App& app, std::string token, std::string api_url, UserInfo user) {
  // The user's own sign-in: the keyring may ask to be created or unlocked, or be asked already
  // (the start's unlock); that answer is waited for off the runtime's workers, for as long as it takes.
  auto written = co_await rt::run_blocking(
      app.runtime(), [&] { return persist_auth_if_current(app, token, api_url, user, platform::Prompting::allowed); });
  if (written == AuthWrite::not_written) co_return;  // signed out, or another user, since
  auto state = app.state<AppState>();
  if (!state->note_session_notice_if(token, notice_after(written))) co_return;
  auto notice = session_notice_text(state->session_notice());
  app.emit(EVENT_SESSION_NOTICE, {{"notice", notice ? nlohmann::ordered_json(*notice) : nlohmann::ordered_json()}});
}

rt::Task<void> restore_stored_session_late(shell::App& app, StoredSession stored) {
  // Waits for the keyring (and maybe the user) off the runtime's workers.
  auto outcome = co_await rt::run_blocking(app.runtime(),
                                           [&app, &stored] { return restore_stored_session(app, stored); });
  if (outcome == StoredSessionOutcome::superseded) co_return;
  // The coach may have started without a driver: it greets the one signed in now, as at a start.
  if (auto coach = app.state<live::LiveCoachRuntime>(); coach && outcome == StoredSessionOutcome::restored)
    set_live_driver(*coach, app.state<AppState>()->read_session_user());
  app.emit(EVENT_STORED_SESSION, {{"restored", outcome == StoredSessionOutcome::restored}});
  if (outcome == StoredSessionOutcome::restored) co_await post_login_sync(app);
}

AuthResult auth_failure(std::string text) {
  AuthResult r;
  r.error = std::move(text);
  return r;
}

rt::Task<AuthResult> cmd_login(shell::App& app, LoginPayload p) {
  const uint64_t action = app.state<AppState>()->begin_auth_action();
  std::string base = trimmed(p.api_url);
  auto outcome = co_await api::api_login(app, base, p.email, p.password);
  if (!outcome) co_return auth_failure(outcome.error().outer());
  if (auto* login = std::get_if<api::LoginResponse>(&*outcome))
    co_return co_await complete_login(app, std::move(*login), base, action);
  co_return code_sent(std::get<api::MfaRequiredResponse>(*outcome));
}

rt::Task<AuthResult> cmd_mfa_send(shell::App& app, LoginPayload p) {
  auto outcome = co_await api::api_mfa_send(app, trimmed(p.api_url), p.email, p.password);
  if (!outcome) co_return auth_failure(outcome.error().outer());
  if (std::holds_alternative<api::LoginResponse>(*outcome))
    co_return auth_failure("Resposta inesperada: autenticado sem MFA");
  co_return code_sent(std::get<api::MfaRequiredResponse>(*outcome));
}

rt::Task<AuthResult> cmd_mfa_verify(shell::App& app, MfaVerifyPayload p) {
  // The code's check is the sign-in's own action: a sign-in begun after the code was asked for,
  // and before this, still comes first.
  const uint64_t action = app.state<AppState>()->begin_auth_action();
  std::string base = trimmed(p.api_url);
  auto login = co_await api::api_mfa_verify(app, base, p.email, p.code);
  if (!login) co_return auth_failure(login.error().outer());
  co_return co_await complete_login(app, std::move(*login), base, action);
}

rt::Task<AuthResult> complete_login(shell::App& app, api::LoginResponse login, std::string api_url, uint64_t action) {
  auto state = app.state<AppState>();
  // A sign-in or sign-out begun after this one has the last word: nothing of this answer is kept.
  if (!state->apply_sign_in_if_latest(action, api_url, login.access_token, login.user)) {
    log::debug(kAuthTarget, "A later sign-in or sign-out began before this sign-in was answered; nothing applied");
    // The service opened a session nobody here will use or end: it is ended there, as a sign-out does.
    app.runtime().spawn(end_remote_session(app, api_url, login.access_token), "remote_logout");
    co_return answer_for_session_held_now(*state);
  }
  persist_current_settings(app);
#ifdef KV_TEST_HOOKS
  if (auto hold = app.state<SignInFileHold>()) co_await hold->before_auth_file();
#endif
  // A sign-out that came after the memory change has already cleared the file, or will: the
  // session is written only while it is still the one held, and answered only then.
  // First without a question to the user, which answers at once: a key at hand, or an unlocked
  // keyring, stores the token before the answer.
  auto written = co_await rt::run_blocking(app.runtime(), [&] {
    return persist_auth_if_current(app, login.access_token, api_url, login.user, platform::Prompting::never, true);
  });
  if (written == AuthWrite::this_run_only) {
    // The keyring has to ask the user, or is asking already: the sign-in does not wait for that
    // answer; until it comes the session lasts for this run only.
    if (state->note_session_notice_if(login.access_token, SessionNotice::until_stored))
      app.runtime().spawn(store_signed_in_token(app, login.access_token, api_url, login.user), "store_signed_in_token");
  } else if (written == AuthWrite::no_keyring_service) {
    log::warn(kAuthTarget, "Session token kept for this run only: no keyring service answers");
    state->note_session_notice_if(login.access_token, SessionNotice::this_run_only_without_keyring_service);
  }
  if (!state->session_token_is(login.access_token)) {
    log::debug(kAuthTarget, "Session changed while the sign-in was stored; answering for the session held now");
    co_return answer_for_session_held_now(*state);
  }
  app.runtime().spawn(post_login_sync(app), "post_login_sync");
  co_return signed_in_as(login.user);
}

rt::Task<void> post_login_sync(shell::App& app) {
  wake_sync_engine(app);
  uint32_t n = co_await scan_unuploaded_sessions(app);
  if (n != 0) log::info(kEngineTarget, "Post-login sync queued {} file(s)", n);
}

rt::Task<AuthResult> validate_session(shell::App& app) {
  auto state = app.state<AppState>();
  auto token = state->read_session_token();
  if (!token) co_return auth_failure("No session found");
  auto settings = state->read_settings();
  auto check = co_await api::api_me(api::new_api_client(app, settings.api_base_url, *token));
  // A sign-out or another sign-in may have come while the service was asked: the answer is
  // applied only while the session is still the one asked about, in memory and in auth.json.
  if (check.user) {
    if (!state->replace_session_user_if(*token, *check.user)) co_return check_answer_too_late(*state);
#ifdef KV_TEST_HOOKS
    if (auto hold = app.state<SessionCheckFileHold>()) co_await hold->before_auth_file();
#endif
    // An automatic step: the save never asks the keyring's questions (a locked keyring keeps the
    // session for this run only).
    auto written = co_await rt::run_blocking(app.runtime(), [&] {
      return persist_auth_if_current(app, *token, settings.api_base_url, *check.user, platform::Prompting::never);
    });
    if (written == AuthWrite::this_run_only || written == AuthWrite::no_keyring_service)
      state->note_session_notice_if(*token, notice_after(written));
    // A session ended just before the write keeps the file it left; the answer is for the session held now.
    if (!state->session_token_is(*token)) co_return answer_for_session_held_now(*state);
    co_return signed_in_as(*check.user);
  }
  // Only the service's own refusal ends the session: a check that did not get that far (no
  // network, a portal's page, a server error) keeps it until a check reaches the service.
  if (!check.refused) {
    AuthSession now = state->read_auth_session();
    if (now.token != token) co_return check_answer_too_late(*state);
    if (now.user) {
      log::warn(kAuthTarget, "Session check inconclusive, keeping the stored session: {}", check.what);
      co_return signed_in_as(std::move(*now.user));
    }
  }
  if (!state->clear_auth_session_if(*token)) co_return check_answer_too_late(*state);
  clear_persisted_auth_if_signed_out(app);
  co_return auth_failure(check.user.error().outer());
}

std::optional<UserInfo> cmd_get_current_user(shell::App& app) { return app.state<AppState>()->read_session_user(); }

rt::Task<void> cmd_logout(shell::App& app) {
  auto state = app.state<AppState>();
  // Signed out here at once, also from a sign-in still waiting for its answer (and from the start's
  // stored session still waiting for the keyring); the service hears of it afterwards, about the
  // session that ended.
  state->begin_sign_out();
  AuthSession ended = state->clear_auth_session();
  state->reset_session_upload_counts();
  clear_persisted_auth_if_signed_out(app);
  if (ended.token)
    app.runtime().spawn(end_remote_session(app, state->read_settings().api_base_url, std::move(*ended.token)),
                        "remote_logout");
  co_return;
}

}  // namespace kv::commands
