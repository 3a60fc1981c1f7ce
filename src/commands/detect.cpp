/*
 * Reads the sim-path detection payload, looks for the ACC MoTeC and iRacing telemetry folders, and
 * answers {"acc", "iracing", "missing"}. The payload may be an object with named fields or an
 * array of four values in a fixed order. cmd_detect_sim_paths runs the blocking search through
 * rt::run_blocking. It turns any exception into a failure and checks that the result can be
 * written as JSON before answering.
 */
#include "commands/detect.hpp"

#include <fmt/format.h>

#include "path_detect/detect.hpp"
#include "state/json_fields.hpp"

namespace kv::commands {
namespace jf = json_fields;

Result<DetectSimPathsPayload> detect_payload_from_json(const nlohmann::json& v) {
  DetectSimPathsPayload p;
  // The order here is the array form's order: the two flags, then the two watch paths, so [true,
  // false, "D:/motec", null] is valid.
  static const char* fields[4] = {"acc_enabled", "iracing_enabled", "acc_watch_path", "iracing_watch_path"};
  auto read = [&](int i, const nlohmann::json& x) -> Status {
    // Indices 0 and 1 must be booleans; 2 and 3 may be text or null.
    if (i < 2) {
      auto b = jf::boolean(x, fields[i]);
      if (!b) return fail(b.error());
      (i == 0 ? p.acc_enabled : p.iracing_enabled) = *b;
    } else {
      auto t = jf::optional_text(x, fields[i]);
      if (!t) return fail(t.error());
      (i == 2 ? p.acc_watch_path : p.iracing_watch_path) = *t;
    }
    return ok();
  };
  if (v.is_array()) {
    // Exactly four elements: three gives "invalid length 3, ...".
    if (v.size() != 4)
      return fail(fmt::format("invalid length {}, expected struct DetectSimPathsPayload with 4 elements", v.size()));
    for (int i = 0; i < 4; ++i)
      if (auto s = read(i, v[i]); !s) return fail(s.error());
    return p;
  }
  if (!v.is_object())
    return fail(fmt::format("invalid type: {}, expected struct DetectSimPathsPayload", jf::type_name(v)));
  for (int i = 0; i < 4; ++i) {
    auto it = v.find(fields[i]);
    if (it == v.end()) {
      // Only the two flags are required. An absent path keeps the payload's default value, and
      // unknown keys are ignored.
      if (i < 2) return jf::missing(fields[i]);
      continue;
    }
    if (auto s = read(i, *it); !s) return fail(s.error());
  }
  return p;
}

nlohmann::ordered_json detect_sim_paths_blocking(const DetectSimPathsPayload& p) {
  auto acc = prefer_existing_dir(detect_acc_motec_path(), p.acc_watch_path);
  auto iracing = prefer_existing_dir(detect_iracing_telemetry_path(), p.iracing_watch_path);
  auto missing = nlohmann::ordered_json::array();
  auto entry = [](const char* id, const char* name, const char* hint) {
    nlohmann::ordered_json e;
    e["id"] = id;
    e["name"] = name;
    e["hint"] = hint;
    return e;
  };
  // A sim is listed as missing only when it is enabled and no folder was found. A disabled sim
  // with no folder still answers null, with no entry.
  if (p.acc_enabled && !acc)
    missing.push_back(entry("acc", "Assetto Corsa Competizione",
                            "Pasta MoTeC do ACC (cont\xC3\xA9m arquivos .ld e .ldx). Padr\xC3\xA3o: Documents/Assetto "
                            "Corsa Competizione/MoTeC \xE2\x80\x94 ou o caminho definido nas op\xC3\xA7\xC3\xB5"
                            "es MoTeC do jogo."));
  if (p.iracing_enabled && !iracing)
    missing.push_back(entry("iracing", "iRacing",
                            "Pasta telemetry do iRacing (arquivos .ibt). Padr\xC3\xA3o: Documents/iRacing/telemetry"));
  nlohmann::ordered_json out;
  // Paths are written as native path text; the JSON writer's check in cmd_detect_sim_paths catches
  // one that is not valid text.
  out["acc"] = acc ? nlohmann::ordered_json(acc->string()) : nlohmann::ordered_json(nullptr);
  out["iracing"] = iracing ? nlohmann::ordered_json(iracing->string()) : nlohmann::ordered_json(nullptr);
  out["missing"] = std::move(missing);
  return out;
}

rt::Task<Answer> cmd_detect_sim_paths(shell::App& app, DetectSimPathsPayload p) {
  nlohmann::ordered_json out;
  try {
    // A named callable: GCC 12 destroys a capturing lambda temporary in a co_await expression twice.
    auto detect = [p] { return detect_sim_paths_blocking(p); };
    out = co_await rt::run_blocking(app.runtime(), std::move(detect));
  } catch (const std::exception& e) {
    // Any std::exception from the search becomes a failure carrying its what() text, and nothing
    // partial is answered.
    co_return fail(fmt::format("Detec\xC3\xA7\xC3\xA3o interrompida: {}", e.what()));
  }
  // A folder name that is not valid text cannot be written as JSON: the writer's text alone.
  try {
    (void)out.dump();
  } catch (const nlohmann::json::exception& e) {
    // The failure carries nlohmann's own message.
    co_return fail(e.what());
  }
  co_return out;
}

}  // namespace kv::commands
