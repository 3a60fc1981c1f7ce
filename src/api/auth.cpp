/*
 * Implements the account exchanges over JSON HTTP: sign-in and code resending share
 * login_exchange, code checking uses verify_exchange, and the session check and logout send bearer
 * requests through the ApiClient's JSON client. Each builds its request first and then an
 * AnswerTexts from it, so every error text drawn from the answer passes through a mask of the
 * token, password or code that request carried. A failed send keeps the transport's error with a
 * fixed context. login_error_message turns a refusal body into the user's message, falling back to
 * the status and the body.
 */
#include "api/auth.hpp"

// g++ 12 wrongly pairs the coroutine frame's sized delete with another allocation function.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include "api/answer_texts.hpp"
#include "api/http_status.hpp"
#include "api/shared_clients.hpp"
#include "support/log.hpp"
#include "support/strict_json.hpp"
#include "support/utf8.hpp"

namespace kv::api {
using nlohmann::json;

namespace {

constexpr const char* kConnectFailure = "Failed to connect to Kerbvane API";

// A compact JSON object of two texts, keys in this order. Text that is not UTF-8 is repaired
// rather than thrown on.
std::string two_key_body(const char* k1, const std::string& v1, const char* k2, const std::string& v2) {
  // For example, two_key_body("email", "e", "code", "123456") gives {"email":"e","code":"123456"}.
  nlohmann::ordered_json body;
  body[k1] = v1;
  body[k2] = v2;
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

http::Request json_post(std::string url, std::string body) {
  http::Request r = service_request("POST", std::move(url));
  r.body = std::move(body);
  r.body_content_type = "application/json";
  return r;
}

// For log lines: outside text made valid and unable to forge a line.
std::string loggable(std::string_view s) { return escape_controls(repair_utf8(s)); }

// auth_path("/auth/me") is API_PREFIX followed directly by "/auth/me".
std::string auth_path(std::string_view endpoint) { return std::string(API_PREFIX) + std::string(endpoint); }

}  // namespace

std::string login_error_message(long status, std::string_view body) {
  auto fallback = [&] { return fmt::format("Login failed ({}): {}", http::status_text(status), repair_utf8(body)); };
  // The body must parse strictly as an object holding "detail": a text detail is returned whole;
  // an object detail whose email_verification_required is true gives its message or a fixed text;
  // otherwise its text message. For example {"detail":{"message":"m"}} gives "m", while
  // {"detail":42} or a body that is not JSON gives the fallback.
  auto parsed = parse_json_strict(body);
  if (!parsed || !parsed->is_object()) return fallback();
  auto it = parsed->find("detail");
  if (it == parsed->end()) return fallback();
  const json& detail = *it;
  if (detail.is_string()) return detail.get<std::string>();
  if (!detail.is_object()) return fallback();
  auto message = detail.find("message");
  bool message_is_text = message != detail.end() && message->is_string();
  auto verify = detail.find("email_verification_required");
  if (verify != detail.end() && verify->is_boolean() && verify->get<bool>())
    return message_is_text ? message->get<std::string>() : std::string("Confirma o teu email antes de entrar.");
  if (message_is_text) return message->get<std::string>();
  return fallback();
}

namespace {
// The sign-in's and the code's exchanges: every failure text is made through the answer's texts,
// which lose the password or the code the request carried.
rt::Task<Result<LoginOutcome>> login_exchange(std::shared_ptr<http::HttpClient> client, std::string url,
                                              std::string email, std::string password) {
  http::Request request = json_post(std::move(url), two_key_body("email", email, "password", password));
  // Built before the request is moved into send, which leaves nothing to build it from afterwards.
  const AnswerTexts texts(request, {password});
  auto answer = co_await client->send(std::move(request));
  if (!answer) co_return fail(answer.error().context(kConnectFailure));
  const std::string& body = answer->body_or_empty();
  // The refusal message goes through texts.text, so a detail quoting the password comes back
  // masked.
  if (!answer->is_success()) co_return fail(texts.text(login_error_message(answer->status, body)));

  auto parsed = parse_json_strict(body);
  if (!parsed) co_return fail(texts.error(parsed.error().context("Failed to parse login response")));
  const json& v = *parsed;
  // The code branch is taken only for an object whose mfa_required is boolean true; a missing,
  // false or non-boolean flag is read as a login response.
  auto mfa_flag = v.is_object() ? v.find("mfa_required") : v.end();
  if (v.is_object() && mfa_flag != v.end() && mfa_flag->is_boolean() && mfa_flag->get<bool>()) {
    auto mfa = read_mfa_required(v);
    if (!mfa) co_return fail(texts.error(mfa.error().context("Failed to parse MFA response")));
    // loggable escapes control characters, so an email taken from the answer cannot split or forge
    // a log line.
    log::info(kTarget, "MFA required for: {}", loggable(mfa->email));
    co_return LoginOutcome(std::move(*mfa));
  }
  auto login = read_login_response(v);
  if (!login) co_return fail(texts.error(login.error().context("Failed to parse login response")));
  // Logs the email that was sent, not one read from the answer.
  log::info(kTarget, "Login successful for: {}", loggable(email));
  co_return LoginOutcome(std::move(*login));
}

rt::Task<Result<LoginResponse>> verify_exchange(std::shared_ptr<http::HttpClient> client, std::string url,
                                                std::string email, std::string code) {
  http::Request request = json_post(std::move(url), two_key_body("email", email, "code", code));
  const AnswerTexts texts(request, {code});
  auto answer = co_await client->send(std::move(request));
  if (!answer) co_return fail(answer.error().context(kConnectFailure));
  const std::string& body = answer->body_or_empty();
  if (!answer->is_success()) co_return fail(texts.text(login_error_message(answer->status, body)));
  auto parsed = parse_json_strict(body);
  if (!parsed) co_return fail(texts.error(parsed.error().context("Failed to parse MFA verify response")));
  auto login = read_login_response(*parsed);
  if (!login) co_return fail(texts.error(login.error().context("Failed to parse MFA verify response")));
  log::info(kTarget, "MFA verified for: {}", loggable(email));
  co_return std::move(*login);
}
}  // namespace

rt::Task<Result<LoginOutcome>> api_login(shell::App& app, std::string base, std::string email, std::string password) {
  std::string url = join_url(base, auth_path("/auth/login"));
  log::debug(kTarget, "Attempting client login to: {}", loggable(url));
  co_return co_await client_login(shared_json_client(app), std::move(url), std::move(email), std::move(password));
}

rt::Task<Result<LoginOutcome>> api_mfa_send(shell::App& app, std::string base, std::string email,
                                            std::string password) {
  std::string url = join_url(base, auth_path("/auth/mfa/send"));
  log::debug(kTarget, "Resending MFA code to: {}", loggable(url));
  // Differs from api_login only in the endpoint; both share the same exchange and the same answer
  // handling.
  co_return co_await client_login(shared_json_client(app), std::move(url), std::move(email), std::move(password));
}

rt::Task<Result<LoginOutcome>> client_login(std::shared_ptr<http::HttpClient> client, std::string url,
                                            std::string email, std::string password) {
  co_return co_await login_exchange(std::move(client), std::move(url), std::move(email), std::move(password));
}

rt::Task<Result<LoginResponse>> api_mfa_verify(shell::App& app, std::string base, std::string email, std::string code) {
  std::string url = join_url(base, auth_path("/auth/mfa/verify"));
  log::debug(kTarget, "Verifying MFA code for: {}", loggable(email));
  co_return co_await verify_exchange(shared_json_client(app), std::move(url), std::move(email), std::move(code));
}

rt::Task<SessionCheck> api_me(ApiClient client) {
  // refused marks a session the service itself rejected, with the same fixed text as both the
  // error and `what`; unknown leaves the session's state undecided.
  auto refused = [](const char* text) { return SessionCheck{fail(text), true, text}; };
  auto unknown = [](Error e, std::string what) { return SessionCheck{fail(std::move(e)), false, std::move(what)}; };
  constexpr const char* kNotSession = "not a session object";
  http::Request request = bearer_request(client, "GET", join_url(client.base_url, auth_path("/auth/me")));
  const AnswerTexts texts(request);
  auto answer = co_await client.json_client->send(std::move(request));
  // The transport's text is curl's or ours, never the answer's.
  if (!answer)
    co_return unknown(answer.error().context("Failed to validate session"),
                      "no answer from the service: " + answer.error().chain());
  // 401 and 403 are the only statuses read as a refusal; every other failing status falls to the
  // unknown case below.
  if (answer->status == 401 || answer->status == 403) co_return refused("Session invalid or expired");
  // A redirect, a server error or a portal's page: the status says which.
  if (!answer->is_success()) {
    std::string status = http::status_text(answer->status);
    co_return unknown(Error(status).context("Session invalid or expired"), "HTTP status " + status);
  }
  // Checked before parsing, so an answer whose body was not read is reported as such rather than
  // as malformed JSON.
  if (answer->body_error)
    co_return unknown(Error(*answer->body_error).context("Failed to parse session response"),
                      fmt::format("{} (body not read: {})", kNotSession, *answer->body_error));
  auto parsed = parse_json_strict(answer->body);
  // The parse error may quote the body, so it is masked, while `what` stays the fixed kNotSession.
  if (!parsed) co_return unknown(texts.error(parsed.error().context("Failed to parse session response")), kNotSession);
  auto me = read_client_me(*parsed);
  if (!me) co_return unknown(texts.error(me.error().context("Failed to parse session response")), kNotSession);
  // An authenticated session object with no user is refused as well, not treated as unknown.
  if (!me->authenticated) co_return refused("Session not authenticated");
  if (!me->user) co_return refused("Session response missing user");
  // On success `what` stays empty and refused stays false.
  co_return SessionCheck{std::move(*me->user), false};
}

rt::Task<Status> api_logout(ApiClient client) {
  http::Request request = bearer_request(client, "POST", join_url(client.base_url, auth_path("/auth/logout")));
  const AnswerTexts texts(request);
  auto answer = co_await client.json_client->send(std::move(request));
  if (!answer) co_return fail(answer.error().context("Failed to call logout endpoint"));
  if (!answer->is_success())
    co_return fail(fmt::format("Logout failed ({}): {}", http::status_text(answer->status), texts.body(*answer)));
  co_return ok();
}

}  // namespace kv::api
