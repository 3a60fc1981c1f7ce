#pragma once
// The sync engine: the dispatcher of detected bundles, the single upload worker, the retry
// ticker and the pass over the pending queue rows. Started once by setup; it has no stop.
#include <chrono>

#include "providers/engine/provider_reload.hpp"
#include "queue/upload_queue.hpp"
#include "shell/app.hpp"
#include "sync_engine_state/session_bundle.hpp"

namespace kv {

using UploadChannel = BundleChannel;
using UploadSender = std::shared_ptr<UploadChannel>;

inline constexpr std::chrono::seconds RETRY_TICK_INTERVAL{60};
inline constexpr std::chrono::seconds STARTUP_SCAN_DELAY{2};

// Periods of the engine and what its provider reload hands the providers; tests shorten them.
struct SyncEngineTiming {
  std::chrono::milliseconds retry_tick = RETRY_TICK_INTERVAL;
  std::chrono::milliseconds startup_scan_delay = STARTUP_SCAN_DELAY;
  ProviderReloadOptions reload;
};

rt::Task<void> start_sync_engine(shell::App& app, SyncEngineTiming timing = {});
rt::Task<void> handle_detected_bundle(shell::App& app, UploadSender upload, SessionBundle bundle);
rt::Task<void> enqueue_for_upload(shell::App& app, UploadSender upload, SessionBundle bundle);
rt::Task<void> process_pending_queue(shell::App& app, UploadSender upload);
rt::Task<SessionBundle> map_pending_row(PendingRow row);

}  // namespace kv
