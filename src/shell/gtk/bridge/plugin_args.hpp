/*
 * Reads and checks fields of an operation's JSON arguments, giving either the value or a Result
 * failure whose text comes from invalid_arg.
 */
#pragma once
// Reading the arguments of a shell operation; errors name the argument and the operation.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "support/result.hpp"

namespace kv::shell::gtk {

inline std::string invalid_arg(const std::string& key, const std::string& command, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

// Fails when the key is absent or holds a non-string; numbers are not converted to text.
inline Result<std::string> text_arg(const nlohmann::json& args, const std::string& key, const std::string& command) {
  auto it = args.find(key);
  if (it == args.end()) return fail(invalid_arg(key, command, "missing field"));
  if (!it->is_string()) return fail(invalid_arg(key, command, "expected a string"));
  return it->get<std::string>();
}

struct LogicalSize {
  int width = 0, height = 0;
};

// {"Logical": {width, height}} (a bare {width, height} is read the same way).
inline Result<LogicalSize> size_arg(const nlohmann::json& args, const std::string& key, const std::string& command) {
  auto it = args.find(key);
  if (it == args.end()) return fail(invalid_arg(key, command, "missing field"));
  const nlohmann::json* v = &*it;
  // Unwraps one level of {"Logical": ...}; whatever remains must itself be an object with numeric
  // width and height.
  if (v->is_object() && v->contains("Logical")) v = &(*v)["Logical"];
  if (!v->is_object() || !v->contains("width") || !v->contains("height") || !(*v)["width"].is_number() ||
      !(*v)["height"].is_number())
    return fail(invalid_arg(key, command, "expected {\"Logical\": {\"width\": n, \"height\": n}}"));
  // Read as double, so fractional sizes are accepted and rounded below.
  double w = (*v)["width"].get<double>(), h = (*v)["height"].get<double>();
  if (w <= 0 || h <= 0 || w > 100000 || h > 100000) return fail(invalid_arg(key, command, "size out of range"));
  // Rounds half up for positive values: 799.5 becomes 800 and 799.4 becomes 799.
  return LogicalSize{int(w + 0.5), int(h + 0.5)};
}

}  // namespace kv::shell::gtk
