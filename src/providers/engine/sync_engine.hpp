#pragma once
// The sync engine: the dispatcher of detected bundles, the single upload worker, the retry
// ticker and the pass over the pending queue rows. Started once by setup; it has no stop.
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "providers/engine/provider_reload.hpp"
#include "queue/upload_queue.hpp"
#include "shell/app.hpp"
#include "sync_types/session_bundle.hpp"

namespace kv {

// The channel to the upload worker, with the line of accepted bundles that found it full: they
// wait there, in order, for one task that hands them on as room comes, instead of one waiting
// task each.
class UploadChannel : public BundleChannel {
 public:
  using BundleChannel::BundleChannel;
  // Whether accepted bundles wait in the line for room in the channel.
  bool line_waiting() {
    std::lock_guard lock(line_mutex_);
    return !line_.empty();
  }

 private:
  friend struct UploadLine;
  // A bundle in the line, kept small: its paths as plain text (a path also keeps its components
  // split out, several times the text's size), made a bundle again when it goes on.
  struct Waiting {
    explicit Waiting(SessionBundle&& b);
    SessionBundle bundle() &&;
    std::string sim_id;
    std::string session_name;
    std::filesystem::path::string_type primary_file;
    std::optional<std::filesystem::path::string_type> secondary_file;
    UtcTime detected_at;
  };
  std::mutex line_mutex_;
  std::deque<Waiting> line_;
  bool handing_on_ = false;  // the task that empties the line is running
};
using UploadSender = std::shared_ptr<UploadChannel>;

// Bundles being handled by the dispatcher at once; further ones wait in the detected-bundle
// channel (and its producers in turn), so a long backlog holds no task per session.
inline constexpr size_t DISPATCH_CONCURRENCY = 256;

// Uploads in a row after which the upload worker gives the allocator's freed memory back to the
// system, though more wait; it does so too whenever nothing waits.
inline constexpr size_t GIVE_BACK_EVERY = 256;

inline constexpr std::chrono::seconds RETRY_TICK_INTERVAL{60};
inline constexpr std::chrono::seconds STARTUP_SCAN_DELAY{2};

// Periods of the engine and what its provider reload hands the providers; tests shorten them.
struct SyncEngineTiming {
  std::chrono::milliseconds retry_tick = RETRY_TICK_INTERVAL;
  std::chrono::milliseconds startup_scan_delay = STARTUP_SCAN_DELAY;
  ProviderReloadOptions reload;
  // Called once the start-up scan has ended (tests wait for it).
  std::function<void()> startup_scan_ended;
};

#ifdef KV_TEST_HOOKS
// Test builds: when registered in the app, awaited by every pending pass that read due rows,
// between that read and its claim of their sessions (where an upload may end unseen by the pass).
struct PendingPassHold {
  std::function<rt::Task<void>()> after_read;
};
// Test builds: when registered in the app, awaited by handle_detected_bundle for every bundle it
// takes to enqueue_for_upload, before the claim of its session (where an upload of it may end).
struct DetectionHold {
  std::function<rt::Task<void>(const SessionBundle&)> before_claim;
};
#endif

rt::Task<void> start_sync_engine(shell::App& app, SyncEngineTiming timing = {});
rt::Task<void> handle_detected_bundle(shell::App& app, UploadSender upload, SessionBundle bundle);
rt::Task<void> enqueue_for_upload(shell::App& app, UploadSender upload, SessionBundle bundle);
rt::Task<void> process_pending_queue(shell::App& app, UploadSender upload);
rt::Task<SessionBundle> map_pending_row(PendingRow row);

}  // namespace kv
