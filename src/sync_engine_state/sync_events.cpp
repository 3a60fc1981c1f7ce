/*
 * Builds the JSON payloads of the sync events and emits them through the app. One template,
 * bundle_json, turns a SessionBundle into either an ordered_json (keys kept in insertion order,
 * used by emit_bundle_event) or a plain json (keys sorted, the form the failure and completion
 * payloads take as bundle_value); both check the paths for valid UTF-8 first. wake_sync_engine
 * reads the trigger sender from the registered SyncEngineState and sends without waiting.
 */
#include "sync_engine_state/sync_events.hpp"

#include "support/time.hpp"
#include "support/utf8.hpp"
#include "sync_engine_state/sync_engine_state.hpp"

namespace kv {
namespace {

using Json = nlohmann::json;

// The five values of a bundle as JSON, in field order; fails on a path that is not valid Unicode.
template <class J>
Result<J> bundle_json(const SessionBundle& bundle) {
  const std::string& primary = bundle.primary_file.native();
  // The check comes before any key is written, so an invalid path gives the failure and no partial
  // object; nlohmann::json would otherwise throw when dumping invalid UTF-8.
  if (!is_valid_utf8(primary)) return fail("primary_file is not valid Unicode");
  // Left as JSON null for a single-file bundle, so "secondary_file" is present in every bundle
  // object.
  J secondary = nullptr;
  if (bundle.secondary_file) {
    const std::string& text = bundle.secondary_file->native();
    if (!is_valid_utf8(text)) return fail("secondary_file is not valid Unicode");
    secondary = text;
  }
  J j = J::object();
  j["sim_id"] = bundle.sim_id;
  j["session_name"] = bundle.session_name;
  j["primary_file"] = primary;
  j["secondary_file"] = std::move(secondary);
  // Stored as RFC 3339 text rather than the raw time value.
  j["detected_at"] = format_rfc3339(bundle.detected_at);
  return j;
}

}  // namespace

Result<nlohmann::ordered_json> bundle_to_fields(const SessionBundle& bundle) {
  return bundle_json<nlohmann::ordered_json>(bundle);
}

Result<Json> bundle_to_value(const SessionBundle& bundle) { return bundle_json<Json>(bundle); }

Json upload_queued_payload(const SessionBundle& bundle) {
  return {{"session_name", bundle.session_name}, {"sim_id", bundle.sim_id}};
}

Json upload_failed_payload(const Json& bundle_value, const std::string& error, std::optional<bool> permanent) {
  Json j = {{"bundle", bundle_value}, {"error", error}};
  // With no value the key is absent, not null: permanent = nullopt gives an object with only
  // "bundle" and "error".
  if (permanent) j["permanent"] = *permanent;
  return j;
}

Json upload_completed_payload(const Json& bundle_value, const Json& response) {
  return {{"bundle", bundle_value}, {"response", response}};
}

Json upload_progress_payload(const std::string& session_name, const std::string& message) {
  return {{"message", message}, {"session_name", session_name}};
}

Json storage_quota_payload(bool exhausted) { return {{"exhausted", exhausted}}; }

Json status_changed_payload(uint32_t pending_uploads, uint32_t queued_uploads,
                            const std::optional<std::string>& upload_in_progress) {
  return {{"pending_uploads", pending_uploads},
          {"queued_uploads", queued_uploads},
          {"upload_in_progress", upload_in_progress ? Json(*upload_in_progress) : Json(nullptr)}};
}

Json batch_completed_payload(uint32_t total_uploaded_session) {
  return {{"total_uploaded_session", total_uploaded_session}};
}

void wake_sync_engine(shell::App& app) {
  auto state = app.state<SyncEngineState>();
  // Without a registered SyncEngineState, before a trigger sender was set, or with an empty sender
  // pointer, the call returns without waking anything.
  if (!state) return;
  auto sender = state->trigger_sender();
  if (!sender || !*sender) return;
  // A wake that does not fit (or meets a closed channel) is dropped: the engine looks anyway.
  (void)(*sender)->try_send(asio::error_code{}, SyncWake{});
}

Status emit_bundle_event(shell::App& app, const std::string& event, const SessionBundle& bundle) {
  auto fields = bundle_to_fields(bundle);
  // An invalid path stops the emit: no event is sent and the caller gets the failure text.
  if (!fields) return fail(fields.error());
  app.emit(event, *fields);
  return ok();
}

void emit_upload_progress(shell::App& app, const std::string& session_name, const std::string& message) {
  app.emit(EVENT_UPLOAD_PROGRESS, upload_progress_payload(session_name, message));
}

}  // namespace kv
