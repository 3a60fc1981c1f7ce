#pragma once
// The service's account endpoints: sign-in, code sending, code verification, the session check
// and the logout. Each builds one request, reads the whole answer and returns a value or an
// error; none retries, touches state or logs a failure.
#include <string>
#include <string_view>
#include <variant>

#include "api/client.hpp"
#include "api/records.hpp"

namespace kv::shell {
class App;
}

namespace kv::api {

// Logged in, or a code was sent and is awaited.
using LoginOutcome = std::variant<LoginResponse, MfaRequiredResponse>;

rt::Task<Result<LoginOutcome>> api_login(shell::App& app, std::string base, std::string email, std::string password);
rt::Task<Result<LoginOutcome>> api_mfa_send(shell::App& app, std::string base, std::string email, std::string password);
// The exchange shared by sign-in and code sending.
rt::Task<Result<LoginOutcome>> client_login(std::shared_ptr<http::HttpClient> client, std::string url,
                                            std::string email, std::string password);
rt::Task<Result<LoginResponse>> api_mfa_verify(shell::App& app, std::string base, std::string email, std::string code);
// The answer of the session check: the user of a live session, or an error and whether the
// service itself refused the session (a 401 or 403, or a session object that is not
// authenticated or has no user). Every other failure leaves the session's state unknown.
struct SessionCheck {
  Result<UserInfo> user;
  bool refused = false;
  // On failure, what happened in a few words of our own for the log ("HTTP status 500 Internal
  // Server Error", "not a session object"); never text from the answer's body.
  std::string what = {};
};
rt::Task<SessionCheck> api_me(ApiClient client);
rt::Task<Status> api_logout(ApiClient client);

// The user's message for a refused sign-in, code sending or verification.
std::string login_error_message(long status, std::string_view body);

}  // namespace kv::api
