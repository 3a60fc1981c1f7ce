#pragma once
// The answer records of the service's API. Unknown keys are ignored; a key given twice, a
// missing required key or a value of another JSON type makes the whole answer unreadable.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/user_info.hpp"
#include "support/result.hpp"

namespace kv::api {

struct AccountUsageResponse {
  int64_t storage_bytes = 0;
  std::optional<int64_t> storage_limit_bytes;
  bool storage_quota_exhausted = false;
  bool unlimited = false;
  bool operator==(const AccountUsageResponse&) const = default;
};

struct LoginResponse {
  std::string access_token;
  std::string token_type;
  UserInfo user;
  std::optional<int64_t> expires_in;
};

struct MfaRequiredResponse {
  bool ok = false;
  bool mfa_required = false;
  std::string email;
  std::optional<std::string> dev_code;
  std::optional<std::string> dev_hint;
};

struct ClientPermissions {
  bool upload = false;
  bool analysis = false;
};

struct ClientMeResponse {
  bool authenticated = false;
  std::optional<UserInfo> user;
  std::optional<ClientPermissions> permissions;
};

// Null is refused where the record has no "none" (storage_bytes, the two flags).
Result<AccountUsageResponse> read_account_usage(std::string_view body);
// In these records an optional key may be absent or null; both read as absent.
Result<LoginResponse> read_login_response(const nlohmann::json& value);
Result<MfaRequiredResponse> read_mfa_required(const nlohmann::json& value);
Result<ClientMeResponse> read_client_me(const nlohmann::json& value);

}  // namespace kv::api
