#pragma once
// The session file: one pretty-printed JSON document per finished session in
// <data>/ams2_captures, then the hand-over to the sync engine and the event for the pages.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "providers/sims/ams2/ams2_session.hpp"
#include "shell/app.hpp"
#include "support/result.hpp"
#include "support/time.hpp"
#include "sync_types/session_bundle.hpp"

namespace kv::ams2 {

inline constexpr std::string_view kSessionSchema = "orvanta.ams2session.v1";
inline constexpr std::string_view kClientVersion = "0.1.17";
inline constexpr std::string_view kOffsetProfile = "GLAT03+GEAR03";
inline constexpr std::string_view kCapturesFolder = "ams2_captures";
inline constexpr std::string_view kSessionFileSuffix = ".ams2session.json";
inline constexpr const char* kSessionCapturedEvent = "sync:ams2_session_captured";
// Test builds only: set (not empty), the hand-over logs that it holds and then stops for good once
// the file is on disk and before its queue row exists, so a test can kill the program right there.
inline constexpr const char* kHoldBeforeRowVariable = "KV_TEST_AMS2_HOLD_BEFORE_ROW";

// Records a bundle as a pending upload-queue row (the queue store's offline insert).
using RecordPendingRow = std::function<void(const SessionBundle&)>;

struct Ams2SaveTargets {
  shell::App& app;
  BundleSender bundle_sender;
  std::filesystem::path data_dir;
  RecordPendingRow record_pending_row;  // empty: no queue row
  std::function<UtcTime()> utc_now = kv::utc_now;
};

// Streams the document of a finalized session to `sink`, captured at `captured_at`.
bool write_ams2_session_document(const Ams2Session& session, UtcTime captured_at,
                                 const std::function<bool(std::string_view)>& sink);

// "ams2_<track>_<variation>_<time>", and "_2", "_3"... before the suffix for the n-th try.
std::string ams2_session_file_name(const Ams2Session& session, UtcTime written_at, unsigned attempt);

// Writes the file (never over another session's file), records the pending queue row, sends the
// bundle on the detected-bundle channel (waiting while it is full) and emits
// "sync:ams2_session_captured". Fails only when the file cannot be written.
Status save_ams2_session(const Ams2SaveTargets& targets, Ams2Session session);
// The two halves of the save: the file (the session stays the caller's, so a refused write can be
// tried again), then, once it is on disk, the queue row, the hand-over and the event.
Result<std::filesystem::path> write_ams2_session_file(const Ams2SaveTargets& targets, const Ams2Session& session);
void hand_over_ams2_session(const Ams2SaveTargets& targets, const std::filesystem::path& path);

// The default queue hand-over: the application's UploadQueue, when it is registered.
RecordPendingRow queue_pending_row_recorder(shell::App& app);

}  // namespace kv::ams2
