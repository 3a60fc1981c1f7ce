/*
 * Turns a JSON value into a typed field value or into a Failure whose text names the field and
 * what was found, such as "invalid type: integer `5`, expected a boolean for field `acc_enabled`".
 */
#include "state/json_fields.hpp"

#include <fmt/format.h>

namespace kv::json_fields {

// Strings, arrays and objects are named by kind only; booleans and numbers also show their value.
std::string type_name(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::array: return "a sequence";
    case nlohmann::json::value_t::object: return "a map";
    default: return "a value";
  }
}

Failure missing(const std::string& field) { return fail(fmt::format("missing field `{}`", field)); }

Failure wrong_type(const std::string& field, const nlohmann::json& v, const char* expected) {
  return fail(fmt::format("invalid type: {}, expected {} for field `{}`", type_name(v), expected, field));
}

Result<bool> boolean(const nlohmann::json& v, const std::string& field) {
  if (!v.is_boolean()) return wrong_type(field, v, "a boolean");
  return v.get<bool>();
}

Result<std::string> text(const nlohmann::json& v, const std::string& field) {
  if (!v.is_string()) return wrong_type(field, v, "a string");
  return v.get<std::string>();
}

Result<std::optional<std::string>> optional_text(const nlohmann::json& v, const std::string& field) {
  // null is accepted as an empty optional before the type check, so null never gets the "a string
  // or null" error.
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return wrong_type(field, v, "a string or null");
  return std::optional<std::string>(v.get<std::string>());
}

Result<int64_t> integer(const nlohmann::json& v, const std::string& field) {
  // is_number_integer() holds for unsigned values too: look at those first.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    // A value such as 9223372036854775808 is read as unsigned and is above INT64_MAX, so it fails
    // with "invalid value" instead of turning into a negative number.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    return fail(fmt::format("invalid value: integer `{}`, expected i64 for field `{}`", u, field));
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  // A float such as 1.0 reaches here and fails as "floating point `1.0`", even though its value is
  // whole.
  return wrong_type(field, v, "i64");
}

Result<std::optional<int64_t>> optional_integer(const nlohmann::json& v, const std::string& field) {
  if (v.is_null()) return std::optional<int64_t>{};
  auto r = integer(v, field);
  if (!r) return fail(r.error());
  return std::optional<int64_t>(*r);
}

}  // namespace kv::json_fields
