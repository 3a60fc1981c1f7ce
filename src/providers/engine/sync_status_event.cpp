/*
 * Emits the engine's status-changed event. It combines the upload queue's pending count with the
 * engine's session in progress and its queued count.
 */
#include "providers/engine/sync_status_event.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "queue/upload_queue.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "sync_engine_state/sync_events.hpp"

namespace kv {

rt::Task<void> emit_sync_status(shell::App& app) {
  uint32_t pending = 0;
  if (auto queue = app.state<UploadQueue>()) pending = co_await queue->pending_upload_count();
  std::optional<std::string> in_progress;
  uint32_t queued = 0;
  // Without registered engine state the event reports no session in progress and zero queued.
  if (auto state = app.state<SyncEngineState>()) {
    in_progress = state->upload_in_progress();
    queued = state->queued_uploads();
  }
  app.emit(EVENT_STATUS_CHANGED, status_changed_payload(pending, queued, in_progress));
}

}  // namespace kv
