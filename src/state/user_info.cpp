/*
 * Converts UserInfo to and from JSON. Writing gives the five keys in a fixed order. Reading stops
 * at the first field that fails and returns its error. Reading from text parses strictly first,
 * then reads the fields the same way.
 */
#include "state/user_info.hpp"

#include <fmt/format.h>

#include "state/json_fields.hpp"
#include "support/strict_json.hpp"

namespace kv {
namespace jf = json_fields;

nlohmann::ordered_json user_to_json(const UserInfo& u) {
  nlohmann::ordered_json j;
  j["id"] = u.id;
  j["email"] = u.email;
  j["name"] = u.name;
  // An absent value is written as null rather than left out, so every output holds all five keys.
  j["username"] = u.username ? nlohmann::ordered_json(*u.username) : nullptr;
  j["workspace_id"] = u.workspace_id ? nlohmann::ordered_json(*u.workspace_id) : nullptr;
  return j;
}

Result<UserInfo> user_from_json(const nlohmann::json& v) {
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected struct UserInfo", jf::type_name(v)));
  UserInfo u;
  auto get = [&](const char* k) -> const nlohmann::json* {
    auto it = v.find(k);
    return it == v.end() ? nullptr : &*it;
  };
  const nlohmann::json* id = get("id");
  // The id is checked before the text fields, so an input with several faults reports the id
  // first.
  if (!id) return jf::missing("id");
  auto idv = jf::integer(*id, "id");
  if (!idv) return fail(idv.error());
  u.id = *idv;
  // The pairs point into u, so each checked value is stored straight into its field.
  for (auto [key, dst] : {std::pair{"email", &u.email}, std::pair{"name", &u.name}}) {
    const nlohmann::json* f = get(key);
    if (!f) return jf::missing(key);
    auto r = jf::text(*f, key);
    if (!r) return fail(r.error());
    *dst = *r;
  }
  // A missing key leaves the field as nullopt; a key that is present must pass the optional
  // readers' checks.
  if (const nlohmann::json* f = get("username")) {
    auto r = jf::optional_text(*f, "username");
    if (!r) return fail(r.error());
    u.username = *r;
  }
  if (const nlohmann::json* f = get("workspace_id")) {
    auto r = jf::optional_integer(*f, "workspace_id");
    if (!r) return fail(r.error());
    u.workspace_id = *r;
  }
  return u;
}

Result<UserInfo> user_from_text(std::string_view text) {
  // A text that fails to parse is rejected before any field is looked at.
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  return user_from_json(*parsed);
}

}  // namespace kv
