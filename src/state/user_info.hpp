#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace kv {

struct UserInfo {
  int64_t id = 0;
  std::string email;
  std::string name;
  std::optional<std::string> username;
  std::optional<int64_t> workspace_id;
  bool operator==(const UserInfo&) const = default;
};

// All five keys in order id, email, name, username, workspace_id; absent ones as null.
nlohmann::ordered_json user_to_json(const UserInfo& u);
// Strict: exact keys, required ones present, no other JSON types, integers only for the ids.
Result<UserInfo> user_from_json(const nlohmann::json& value);
Result<UserInfo> user_from_text(std::string_view text);

}  // namespace kv
