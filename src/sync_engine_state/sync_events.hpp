#pragma once
// The sync events through which the pages follow the engine, and their payloads. The two bundle
// events carry the bundle as a record (field order); every other payload is a generic object
// (keys in alphabetical order).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "support/result.hpp"
#include "sync_types/session_bundle.hpp"

namespace kv {

inline constexpr const char* EVENT_NEW_FILE_DETECTED = "sync:new_file_detected";
inline constexpr const char* EVENT_UPLOAD_QUEUED = "sync:upload_queued";
inline constexpr const char* EVENT_UPLOAD_STARTED = "sync:upload_started";
inline constexpr const char* EVENT_UPLOAD_PROGRESS = "sync:upload_progress";
inline constexpr const char* EVENT_UPLOAD_COMPLETED = "sync:upload_completed";
inline constexpr const char* EVENT_UPLOAD_FAILED = "sync:upload_failed";
inline constexpr const char* EVENT_STORAGE_QUOTA_EXHAUSTED = "sync:storage_quota_exhausted";
inline constexpr const char* EVENT_STATUS_CHANGED = "sync:status_changed";
inline constexpr const char* EVENT_BATCH_COMPLETED = "sync:batch_completed";

// Field form: "sim_id", "session_name", "primary_file", "secondary_file", "detected_at" in this
// order. Fails when a path is not valid Unicode (such a bundle has no JSON form).
Result<nlohmann::ordered_json> bundle_to_fields(const SessionBundle& bundle);
// Value form: the same five keys as a generic (alphabetical) object.
Result<nlohmann::json> bundle_to_value(const SessionBundle& bundle);

// Payloads of the generic events.
nlohmann::json upload_queued_payload(const SessionBundle& bundle);
// `permanent` is left out when the upload found no signed-in session.
nlohmann::json upload_failed_payload(const nlohmann::json& bundle_value, const std::string& error,
                                     std::optional<bool> permanent);
nlohmann::json upload_completed_payload(const nlohmann::json& bundle_value, const nlohmann::json& response);
nlohmann::json upload_progress_payload(const std::string& session_name, const std::string& message);
nlohmann::json storage_quota_payload(bool exhausted);
nlohmann::json status_changed_payload(uint32_t pending_uploads, uint32_t queued_uploads,
                                      const std::optional<std::string>& upload_in_progress);
nlohmann::json batch_completed_payload(uint32_t total_uploaded_session);

// Puts one wake on the engine's trigger channel without waiting; dropped when the engine has not
// started or the channel is full.
void wake_sync_engine(shell::App& app);
// Emits the named event with the bundle in field form; the failure goes back to the caller.
Status emit_bundle_event(shell::App& app, const std::string& event, const SessionBundle& bundle);
// Emits "sync:upload_progress"; a failure is ignored.
void emit_upload_progress(shell::App& app, const std::string& session_name, const std::string& message);

}  // namespace kv
