#pragma once
// The engine's "sync:status_changed": the queue's due count beside the engine's own counts.
#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace kv {

// Emits "sync:status_changed" from the due count, the session in progress and the queued count
// (read one after the other, not as one snapshot).
rt::Task<void> emit_sync_status(shell::App& app);

}  // namespace kv
