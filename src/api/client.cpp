/*
 * Builds the coaching service's calls. The URL helpers derive the base and upload base, and
 * new_api_client bundles these with the token and the app's shared clients. Each call makes a
 * service or bearer request, awaits the JSON client's send and maps the outcome to a Result.
 * Failures are checked in a fixed order: no answer, a status outside 2xx, an unread body, then the
 * body's content.
 */
#include "api/client.hpp"

#include <fmt/format.h>

#include "api/answer_texts.hpp"
#include "api/body_text.hpp"
#include "api/http_status.hpp"
#include "api/shared_clients.hpp"
#include "support/url.hpp"

namespace kv::api {

std::string normalize_base_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string join_url(std::string_view base, std::string_view path) {
  return normalize_base_url(base) + std::string(path);
}

std::string upload_base_for(const std::string& base_url) {
  auto url = parse_url(base_url);
  // A base that does not parse or has no host is kept as it is.
  if (!url || !url->has_host()) return base_url;
  // The parser has lower-cased the host's ASCII letters already.
  if (*url->host == SERVICE_APEX_HOST || *url->host == SERVICE_WWW_HOST)
    return "https://" + std::string(SERVICE_UPLOAD_HOST);
  // Any other host, such as a local server, uploads to the base itself. The service hosts drop any
  // port or path of the base.
  return base_url;
}

ApiClient new_api_client(shell::App& app, std::string_view base, std::string_view token) {
  ApiClient c;
  c.base_url = normalize_base_url(base);
  // Derived from the normalized base, so a base kept as it is has no trailing slash either.
  c.upload_base_url = upload_base_for(c.base_url);
  c.token = std::string(token);
  c.json_client = shared_json_client(app);
  c.upload_client = shared_upload_client(app);
  return c;
}

http::Request service_request(std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.emplace_back("X-Client-Source", std::string(CLIENT_SOURCE_TOKEN));
  return r;
}

http::Request bearer_request(const ApiClient& client, std::string method, std::string url) {
  http::Request r = service_request(std::move(method), std::move(url));
  // prepare turns this into an "Authorization: Bearer" header.
  r.bearer_token = client.token;
  return r;
}

rt::Task<Result<bool>> check_health(shell::App& app, std::string base, std::chrono::milliseconds timeout) {
  http::Request req = service_request("GET", join_url(base, std::string(API_PREFIX) + "/health"));
  req.timeout = timeout;
  req.max_body_bytes = 64 * 1024;  // the body is not looked at
  auto answer = co_await shared_json_client(app)->send(std::move(req));
  if (!answer) co_return fail(answer.error().context("Health check failed"));
  // A non-2xx answer is success with false; only a missing answer is an error.
  co_return answer->is_success();
}

rt::Task<Result<AccountUsageResponse>> get_account_usage(ApiClient client) {
  http::Request request = bearer_request(client, "GET",
                                         join_url(client.base_url, std::string(API_PREFIX) + "/account/usage"));
  // Constructed while the request is still intact, before send takes it by move.
  const AnswerTexts texts(request);
  auto answer = co_await client.json_client->send(std::move(request));
  if (!answer) co_return fail(answer.error().context("Account usage request failed"));
  if (!answer->is_success())
    co_return fail(fmt::format("Account usage HTTP {}: {}", http::status_text(answer->status), texts.body(*answer)));
  // body_error is set when the head arrived but the body was not read in full, for instance past
  // the body limit.
  if (answer->body_error) co_return fail(Error(*answer->body_error).context("Failed to parse account usage response"));
  auto usage = read_account_usage(answer->body);
  if (!usage) co_return fail(texts.error(usage.error().context("Failed to parse account usage response")));
  co_return *usage;
}

rt::Task<Result<std::string>> get_coaching_pack(ApiClient client, std::string track_id) {
  http::Request req = bearer_request(client, "GET",
                                     join_url(client.base_url, std::string(API_PREFIX) + "/coaching-pack/" + track_id));
  req.accept_gzip = true;
  // The limit counts decoded bytes, since gzip is decoded before the body callback. Going past it
  // surfaces as body_error below.
  req.max_body_bytes = COACHING_PACK_MAX_BYTES;
  const AnswerTexts texts(req);
  auto answer = co_await client.json_client->send(std::move(req));
  if (!answer) co_return fail(answer.error().context("Coaching pack request failed"));
  if (!answer->is_success())
    co_return fail(fmt::format("Coaching pack HTTP {}: {}", http::status_text(answer->status), texts.body(*answer)));
  if (answer->body_error) co_return fail(Error(*answer->body_error).context("Failed to read coaching pack body"));
  // The pack is cached on disk and its reader's errors are logged: an echo in its place loses the token too.
  std::string text = texts.text(decode_body_text(answer->body, answer->content_type));
  // A leading byte-order mark is not part of the pack's JSON.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  co_return text;
}

}  // namespace kv::api
