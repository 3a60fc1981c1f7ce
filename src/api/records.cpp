/*
 * Reads the service's JSON answer records into typed structs, stopping at the first field that
 * fails. read_account_usage parses the raw text itself through parse_json_strict, while the other
 * three readers take a value that is already parsed. Each reader first makes sure it has an object
 * and otherwise fails through not_a_map, naming the record type. The helpers split the lookup
 * rules: find treats only a missing key as absent, present also treats null as absent, and
 * required turns a missing key into jf::missing.
 */
#include "api/records.hpp"

#include <fmt/format.h>

#include "state/json_fields.hpp"
#include "support/strict_json.hpp"

namespace kv::api {
namespace jf = json_fields;
using nlohmann::json;

namespace {

// Gives a pointer into obj that is valid while obj lives, or nullptr when the key is missing; the
// callers check is_object before any lookup.
const json* find(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
// Absent or null.
const json* present(const json& obj, const char* key) {
  const json* v = find(obj, key);
  return v && !v->is_null() ? v : nullptr;
}
// A signed 64-bit integer; an unsigned value past its range is refused, not wrapped.
Result<int64_t> i64(const json& v, const std::string& field) {
  // For example, 9223372036854775808 parses as unsigned and is above INT64_MAX, so it fails here
  // with its own message instead of reaching jf::integer.
  if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
    return fail(fmt::format("invalid value: integer `{}`, expected i64 for field `{}`", v.get<uint64_t>(), field));
  return jf::integer(v, field);
}

Failure not_a_map(const json& v, const char* record) {
  return fail(fmt::format("invalid type: {}, expected struct {}", jf::type_name(v), record));
}

// Reads a required field with `read`, or fails naming it.
template <class T, class F>
Result<T> required(const json& obj, const char* key, F read) {
  // Only a missing key fails here; a key holding null is passed on to read, which decides whether
  // null is allowed.
  const json* v = find(obj, key);
  if (!v) return jf::missing(key);
  return read(*v, key);
}

}  // namespace

Result<AccountUsageResponse> read_account_usage(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail(parsed.error());
  const json& v = *parsed;
  if (!v.is_object()) return not_a_map(v, "AccountUsageResponse");
  AccountUsageResponse r;
  // An absent storage_bytes keeps 0, while a null one is passed to i64 instead of being skipped,
  // because find does not filter null.
  if (const json* f = find(v, "storage_bytes")) {
    auto n = i64(*f, "storage_bytes");
    if (!n) return fail(n.error());
    r.storage_bytes = *n;
  }
  if (const json* f = find(v, "storage_limit_bytes")) {
    // Null and absent both leave storage_limit_bytes empty, which is the record's "no limit given"
    // value.
    if (!f->is_null()) {
      auto n = i64(*f, "storage_limit_bytes");
      if (!n) return fail(n.error());
      r.storage_limit_bytes = *n;
    }
  }
  // The two flags share one loop over pairs of key and destination pointer; an absent flag keeps
  // false.
  for (auto [key, dst] :
       {std::pair{"storage_quota_exhausted", &r.storage_quota_exhausted}, std::pair{"unlimited", &r.unlimited}}) {
    if (const json* f = find(v, key)) {
      auto b = jf::boolean(*f, key);
      if (!b) return fail(b.error());
      *dst = *b;
    }
  }
  return r;
}

Result<LoginResponse> read_login_response(const json& v) {
  if (!v.is_object()) return not_a_map(v, "LoginResponse");
  LoginResponse r;
  // The checks run in a fixed order (access_token, token_type, user, expires_in), so the first bad
  // key in that order is the one reported.
  auto token = required<std::string>(v, "access_token", jf::text);
  if (!token) return fail(token.error());
  r.access_token = *token;
  auto type = required<std::string>(v, "token_type", jf::text);
  if (!type) return fail(type.error());
  r.token_type = *type;
  const json* user = find(v, "user");
  // user is required; because find is used, a null user still reaches user_from_json.
  if (!user) return jf::missing("user");
  auto u = user_from_json(*user);
  if (!u) return fail(u.error());
  r.user = *u;
  if (const json* f = present(v, "expires_in")) {
    auto n = i64(*f, "expires_in");
    if (!n) return fail(n.error());
    r.expires_in = *n;
  }
  return r;
}

Result<MfaRequiredResponse> read_mfa_required(const json& v) {
  if (!v.is_object()) return not_a_map(v, "MfaRequiredResponse");
  MfaRequiredResponse r;
  auto ok = required<bool>(v, "ok", jf::boolean);
  if (!ok) return fail(ok.error());
  r.ok = *ok;
  auto mfa = required<bool>(v, "mfa_required", jf::boolean);
  if (!mfa) return fail(mfa.error());
  r.mfa_required = *mfa;
  auto email = required<std::string>(v, "email", jf::text);
  if (!email) return fail(email.error());
  r.email = *email;
  // Both dev fields are optional texts: absent or null leaves them empty, and any other non-text
  // value fails.
  for (auto [key, dst] : {std::pair{"dev_code", &r.dev_code}, std::pair{"dev_hint", &r.dev_hint}}) {
    if (const json* f = present(v, key)) {
      auto t = jf::text(*f, key);
      if (!t) return fail(t.error());
      *dst = *t;
    }
  }
  return r;
}

Result<ClientMeResponse> read_client_me(const json& v) {
  if (!v.is_object()) return not_a_map(v, "ClientMeResponse");
  ClientMeResponse r;
  auto auth = required<bool>(v, "authenticated", jf::boolean);
  if (!auth) return fail(auth.error());
  r.authenticated = *auth;
  if (const json* f = present(v, "user")) {
    auto u = user_from_json(*f);
    if (!u) return fail(u.error());
    r.user = *u;
  }
  if (const json* f = present(v, "permissions")) {
    // A permissions object that is present must carry both flags; a missing upload or analysis key
    // fails the whole answer.
    if (!f->is_object()) return not_a_map(*f, "ClientPermissions");
    ClientPermissions p;
    auto up = required<bool>(*f, "upload", jf::boolean);
    if (!up) return fail(up.error());
    p.upload = *up;
    auto an = required<bool>(*f, "analysis", jf::boolean);
    if (!an) return fail(an.error());
    p.analysis = *an;
    r.permissions = p;
  }
  return r;
}

}  // namespace kv::api
