/*
 * Decodes and encodes AppSettings as JSON through the eleven-name kFields table, whose index order
 * is the field order of the record. settings_from_json takes either an object, read key by key
 * with some keys required, or an 11-value array read by position. Both paths hand each value to
 * read_field, which picks the typed json_fields reader by index. settings_to_json writes the same
 * keys in the same order.
 */
#include "state/app_settings.hpp"

#include <fmt/format.h>

#include "state/json_fields.hpp"
#include "support/strict_json.hpp"

namespace kv {
namespace jf = json_fields;

namespace {
// Index i here must match case i in read_field and position i in the array form; settings_to_json
// writes the keys in this same order.
constexpr const char* kFields[11] = {"api_base_url",       "acc_enabled",      "acc_watch_path",    "iracing_enabled",
                                     "iracing_watch_path", "ams2_enabled",     "coach_mode",        "ui_locale",
                                     "start_on_boot",      "minimize_to_tray", "show_notifications"};

// Reads field i from v (present) into s.
Status read_field(AppSettings& s, int i, const nlohmann::json& v) {
  const std::string f = kFields[i];
  auto set_bool = [&](bool& dst) -> Status {
    auto r = jf::boolean(v, f);
    if (!r) return fail(r.error());
    dst = *r;
    return ok();
  };
  auto set_text = [&](std::string& dst) -> Status {
    auto r = jf::text(v, f);
    if (!r) return fail(r.error());
    dst = *r;
    return ok();
  };
  auto set_opt = [&](std::optional<std::string>& dst) -> Status {
    auto r = jf::optional_text(v, f);
    if (!r) return fail(r.error());
    dst = *r;
    return ok();
  };
  // The case number is the kFields index. For example, case 2 reads the value under
  // "acc_watch_path" through optional_text, so null leaves no folder and a number fails, naming
  // that key.
  switch (i) {
    case 0: return set_text(s.api_base_url);
    case 1: return set_bool(s.acc_enabled);
    case 2: return set_opt(s.acc_watch_path);
    case 3: return set_bool(s.iracing_enabled);
    case 4: return set_opt(s.iracing_watch_path);
    case 5: return set_bool(s.ams2_enabled);
    case 6: return set_text(s.coach_mode);
    case 7: return set_text(s.ui_locale);
    case 8: return set_bool(s.start_on_boot);
    case 9: return set_bool(s.minimize_to_tray);
    default: return set_bool(s.show_notifications);
  }
}

// Keys whose absence is an error; the others take their defaults (folders: none).
bool required(int i) { return i == 0 || i == 1 || i == 3 || i == 8 || i == 9 || i == 10; }
}  // namespace

nlohmann::ordered_json settings_to_json(const AppSettings& s) {
  nlohmann::ordered_json j;
  j["api_base_url"] = s.api_base_url;
  j["acc_enabled"] = s.acc_enabled;
  j["acc_watch_path"] = s.acc_watch_path ? nlohmann::ordered_json(*s.acc_watch_path) : nullptr;
  j["iracing_enabled"] = s.iracing_enabled;
  j["iracing_watch_path"] = s.iracing_watch_path ? nlohmann::ordered_json(*s.iracing_watch_path) : nullptr;
  j["ams2_enabled"] = s.ams2_enabled;
  j["coach_mode"] = s.coach_mode;
  j["ui_locale"] = s.ui_locale;
  j["start_on_boot"] = s.start_on_boot;
  j["minimize_to_tray"] = s.minimize_to_tray;
  j["show_notifications"] = s.show_notifications;
  return j;
}

Result<AppSettings> settings_from_json(const nlohmann::json& v) {
  AppSettings s;
  // In the array form all 11 positions are read, so optional fields need a value there too (null
  // for the folders); 10 values fail as "invalid length 10".
  if (v.is_array()) {
    if (v.size() != 11)
      return fail(fmt::format("invalid length {}, expected struct AppSettings with 11 elements", v.size()));
    for (int i = 0; i < 11; ++i)
      if (auto st = read_field(s, i, v[i]); !st) return fail(st.error());
    return s;
  }
  if (!v.is_object()) return fail(fmt::format("invalid type: {}, expected struct AppSettings", jf::type_name(v)));
  // Keys outside kFields are never looked at. A missing optional key keeps the AppSettings
  // default: with no "ui_locale", the locale stays "pt". The first missing required key or badly
  // typed value, in kFields order, ends the decode.
  for (int i = 0; i < 11; ++i) {
    auto it = v.find(kFields[i]);
    if (it == v.end()) {
      if (required(i)) return jf::missing(kFields[i]);
      continue;
    }
    if (auto st = read_field(s, i, *it); !st) return fail(st.error());
  }
  return s;
}

Result<AppSettings> settings_from_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  return settings_from_json(*parsed);
}

}  // namespace kv
