/*
 * Declares readers that take a value and its field name and return a Result, together with the
 * error builders they use, missing and wrong_type, which settings_from_json also calls.
 */
#pragma once
// Typed field readers for strict record decoding; error texts name the field.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "support/result.hpp"

namespace kv::json_fields {

std::string type_name(const nlohmann::json& v);
Failure missing(const std::string& field);
Failure wrong_type(const std::string& field, const nlohmann::json& v, const char* expected);

// The optional_ variants accept null as empty; the plain ones reject it as a wrong type.
Result<bool> boolean(const nlohmann::json& v, const std::string& field);
Result<std::string> text(const nlohmann::json& v, const std::string& field);
Result<std::optional<std::string>> optional_text(const nlohmann::json& v, const std::string& field);
Result<int64_t> integer(const nlohmann::json& v, const std::string& field);
Result<std::optional<int64_t>> optional_integer(const nlohmann::json& v, const std::string& field);

}  // namespace kv::json_fields
