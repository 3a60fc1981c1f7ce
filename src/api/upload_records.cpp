/*
 * Reads the upload answer and the status answer strictly, and writes an UploadResponse back out as
 * JSON. Small readers fill a field only when its key is present and fail on a value of another
 * type. The record readers pass every field read in one braced list to first_failure. All the
 * readers in that list run, in order, before first_failure looks at them, so later fields are
 * still read after an earlier one fails, and the error reported is the first one in list order.
 * status is the only required key; every other key keeps its default when missing.
 */
#include "api/upload_records.hpp"

#include <fmt/format.h>

#include "state/json_fields.hpp"
#include "support/strict_json.hpp"

namespace kv::api {
namespace jf = json_fields;
using nlohmann::json;

namespace {

// The callers check is_object before any lookup.
const json* find(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Failure not_a_map(const json& v, const char* record) {
  return fail(fmt::format("invalid type: {}, expected struct {}", jf::type_name(v), record));
}

// Each reader leaves `dst` alone when the key is absent, and fails on a value of another type.
Status read_text(const json& obj, const char* key, std::string& dst) {
  // A present null is passed to jf::text, not treated as absent.
  if (const json* v = find(obj, key)) {
    auto t = jf::text(*v, key);
    if (!t) return fail(t.error());
    dst = std::move(*t);
  }
  return ok();
}
Status read_optional_text(const json& obj, const char* key, std::optional<std::string>& dst) {
  if (const json* v = find(obj, key)) {
    auto t = jf::optional_text(*v, key);
    if (!t) return fail(t.error());
    dst = std::move(*t);
  }
  return ok();
}
Status read_i64(const json& obj, const char* key, int64_t& dst) {
  if (const json* v = find(obj, key)) {
    auto n = jf::integer(*v, key);
    if (!n) return fail(n.error());
    dst = *n;
  }
  return ok();
}
Status read_optional_i64(const json& obj, const char* key, std::optional<int64_t>& dst) {
  if (const json* v = find(obj, key)) {
    auto n = jf::optional_integer(*v, key);
    if (!n) return fail(n.error());
    dst = *n;
  }
  return ok();
}
Status read_optional_i32(const json& obj, const char* key, std::optional<int32_t>& dst) {
  // The value is read as a 64-bit integer first, so 3000000000 fails here with the i32 message
  // instead of wrapping; an empty read sets dst to nullopt.
  if (const json* v = find(obj, key)) {
    auto n = jf::optional_integer(*v, key);
    if (!n) return fail(n.error());
    if (*n && (**n < INT32_MIN || **n > INT32_MAX))
      return fail(fmt::format("invalid value: integer `{}`, expected i32 for field `{}`", **n, key));
    dst = *n ? std::optional<int32_t>(static_cast<int32_t>(**n)) : std::nullopt;
  }
  return ok();
}
Status read_bool(const json& obj, const char* key, bool& dst) {
  if (const json* v = find(obj, key)) {
    auto b = jf::boolean(*v, key);
    if (!b) return fail(b.error());
    dst = *b;
  }
  return ok();
}

// The first failed step, or success.
Status first_failure(std::initializer_list<Status> steps) {
  // Each step has already run when its Status is built; this only picks the first failure.
  for (const Status& s : steps)
    if (!s) return s;
  return ok();
}

// An empty optional becomes JSON null, so every key is still written.
json optional_value(const auto& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

Result<std::optional<SourceFiles>> read_source_files(const json& v) {
  // A null source_files is the same as an absent one: an empty optional.
  if (v.is_null()) return std::optional<SourceFiles>{};
  if (!v.is_object()) return not_a_map(v, "SourceFiles");
  SourceFiles files;
  if (auto st = first_failure({read_optional_text(v, "ld", files.ld), read_optional_text(v, "ldx", files.ldx)}); !st)
    return fail(st.error());
  return std::optional<SourceFiles>(std::move(files));
}

Result<UploadResponse> read_upload_response(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail(parsed.error());
  const json& v = *parsed;
  if (!v.is_object()) return not_a_map(v, "UploadResponse");
  // Checked separately, because read_text would leave an absent status empty without failing.
  if (!find(v, "status")) return jf::missing("status");
  UploadResponse r;
  auto st = first_failure(
      {read_text(v, "status", r.status), read_i64(v, "session_id", r.session_id),
       read_optional_i64(v, "upload_id", r.upload_id), read_optional_text(v, "session_key", r.session_key),
       read_optional_text(v, "circuit", r.circuit), read_optional_i32(v, "laps_detected", r.laps_detected),
       read_text(v, "message", r.message), read_bool(v, "action_required", r.action_required)});
  if (!st) return fail(st.error());
  // Read outside the list because its reader returns the nested record rather than a Status.
  if (const json* files = find(v, "source_files")) {
    auto read = read_source_files(*files);
    if (!read) return fail(read.error());
    r.source_files = std::move(*read);
  }
  return r;
}

Result<UploadStatusResponse> read_upload_status_response(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail(parsed.error());
  const json& v = *parsed;
  if (!v.is_object()) return not_a_map(v, "UploadStatusResponse");
  // status must be present; message and error may be absent.
  if (!find(v, "status")) return jf::missing("status");
  UploadStatusResponse r;
  auto st = first_failure(
      {read_text(v, "status", r.status), read_optional_i64(v, "upload_id", r.upload_id),
       read_optional_i64(v, "session_id", r.session_id), read_optional_text(v, "session_key", r.session_key),
       read_optional_text(v, "circuit", r.circuit), read_optional_i32(v, "laps_detected", r.laps_detected),
       read_optional_text(v, "message", r.message), read_optional_text(v, "error", r.error)});
  if (!st) return fail(st.error());
  return r;
}

// Every key is written: absent optionals and a missing source_files become null, and session_id is
// written even when it is 0.
json upload_response_to_value(const UploadResponse& r) {
  json files = nullptr;
  if (r.source_files)
    files = json{{"ld", optional_value(r.source_files->ld)}, {"ldx", optional_value(r.source_files->ldx)}};
  return json{{"status", r.status},
              {"session_id", r.session_id},
              {"upload_id", optional_value(r.upload_id)},
              {"session_key", optional_value(r.session_key)},
              {"circuit", optional_value(r.circuit)},
              {"laps_detected", optional_value(r.laps_detected)},
              {"message", r.message},
              {"action_required", r.action_required},
              {"source_files", std::move(files)}};
}

}  // namespace kv::api
