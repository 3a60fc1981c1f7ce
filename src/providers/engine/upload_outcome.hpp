#pragma once
// How the upload of one bundle records a failure and notices the end of a batch.
#include <chrono>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "sync_types/session_bundle.hpp"

namespace kv {

// A failure that no retry can mend (missing or misshapen files, a refused size, a session the
// service rejects); compared in lower case.
bool is_permanent_failure(std::string_view error);
// The failure says the workspace's storage is full.
bool names_full_storage(std::string_view error);

// "Timeout após {}s — upload cancelado (...)" for the limit in whole seconds.
std::string upload_timeout_text(std::chrono::milliseconds limit);

// Records the failure: the last error, the storage flag, the queue row (unavailable for a
// permanent failure, else the next retry), the event and the notification. Never fails.
rt::Task<void> record_upload_failure(shell::App& app, const SessionBundle& bundle, std::string error, bool retryable);
// When nothing is in progress, queued, active or due: logs, emits "sync:batch_completed" and
// notifies. Never fails.
rt::Task<void> maybe_emit_batch_completed(shell::App& app);

}  // namespace kv
