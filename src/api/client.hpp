#pragma once
// The coaching service's API: conventions shared by every request, the per-use ApiClient, and
// the health check, the account usage and the coaching-pack download.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "api/records.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"

namespace kv::shell {
class App;
}

namespace kv::api {

inline constexpr std::string_view kTarget = "orvanta_client_lib::api::client";

inline constexpr std::string_view API_PREFIX = "/api/client/v1";
// Sent as "X-Client-Source" on every request and as the "source" field of every upload.
inline constexpr std::string_view CLIENT_SOURCE_TOKEN = "desktop_client";
inline constexpr auto HEALTH_CHECK_TIMEOUT = std::chrono::seconds(4);

// The service's hosts. The default API base (DEFAULT_API_BASE_URL in state/app_settings.hpp)
// is "https://" + the apex host; uploads for the apex and www hosts go to the upload host.
inline constexpr std::string_view SERVICE_APEX_HOST = "kerbvane.app";
inline constexpr std::string_view SERVICE_WWW_HOST = "www.kerbvane.app";
inline constexpr std::string_view SERVICE_UPLOAD_HOST = "upload.kerbvane.app";

// Decoded bytes of a coaching pack kept in memory at most.
inline constexpr size_t COACHING_PACK_MAX_BYTES = 32u << 20;

struct ApiClient {
  std::string base_url;
  std::string upload_base_url;
  std::string token;
  std::shared_ptr<http::HttpClient> json_client;
  std::shared_ptr<http::HttpClient> upload_client;
};

// The base without its trailing "/" characters (only "/" is removed).
std::string normalize_base_url(std::string_view base);
// The normalized base immediately followed by the path.
std::string join_url(std::string_view base, std::string_view path);
// "https://" + the upload host when the base's host is the apex or www host, else the base.
std::string upload_base_for(const std::string& base_url);
ApiClient new_api_client(shell::App& app, std::string_view base, std::string_view token);

// A request to the service with "X-Client-Source" set.
http::Request service_request(std::string method, std::string url);
// The same with the client's bearer token.
http::Request bearer_request(const ApiClient& client, std::string method, std::string url);

// Connected: an answer with a 2xx status arrived within the time limit.
rt::Task<Result<bool>> check_health(shell::App& app, std::string base,
                                    std::chrono::milliseconds timeout = HEALTH_CHECK_TIMEOUT);
rt::Task<Result<AccountUsageResponse>> get_account_usage(ApiClient client);
// The pack's JSON text.
rt::Task<Result<std::string>> get_coaching_pack(ApiClient client, std::string track_id);

}  // namespace kv::api
