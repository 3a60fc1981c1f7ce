// The on-demand scan: sessions written while nobody watched (the program was closed, a provider
// missed them) are found in the configured folders and handed to the engine, whose own checks
// then decide what is uploaded.
#include <algorithm>
#include <system_error>

#include "platform/file_names.hpp"
#include "providers/engine/provider_reload.hpp"
#include "providers/stability.hpp"
#include "queue/upload_queue.hpp"
#include "state/app_state.hpp"
#include "support/log.hpp"
#include "sync_engine_state/sync_engine_state.hpp"

namespace kv {
namespace fs = std::filesystem;
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::providers::scan";
using asio::experimental::as_tuple;

// A configured folder that names something whose metadata can be read.
bool folder_exists(const std::optional<std::string>& folder) {
  if (!folder) return false;
  std::error_code ec;
  auto status = fs::status(*folder, ec);
  return !ec && fs::exists(status);
}

std::vector<IracingFile> list_iracing_files(const fs::path& folder) {
  std::error_code ec;
  return iracing_files_in(platform::list_folder_sorted(folder, ec), kTarget, "");
}

// Names looked up in the queue per visit to its thread.
constexpr size_t kLookupChunk = 256;

// Whether the queue holds each name as completed or unavailable, a chunk of names per visit; a
// failed lookup counts as not held.
rt::Task<std::vector<bool>> settled_in_queue(std::shared_ptr<UploadQueue> queue, std::vector<std::string> names) {
  std::vector<bool> out(names.size(), false);
  if (!queue) co_return out;
  for (size_t start = 0; start < names.size(); start += kLookupChunk) {
    const size_t end = std::min(names.size(), start + kLookupChunk);
    // A named chunk: g++ 12 may destroy a temporary of a co_await expression twice.
    std::vector<std::string> chunk(names.begin() + start, names.begin() + end);
    auto settled = co_await queue->sessions_settled(std::move(chunk));
    for (size_t i = start; i < end; ++i) out[i] = settled.at(i - start) != UploadQueue::Settled::no;
  }
  co_return out;
}

// Waits while the channel is full; a closed channel drops the bundle silently. With room, the
// bundle goes in at once, without a round through the executor.
rt::Task<bool> hand_on(BundleSender sender, SessionBundle bundle) {
  if (sender->try_send(asio::error_code{}, std::move(bundle))) co_return true;  // (not moved from when refused)
  auto [ec] = co_await sender->async_send(asio::error_code{}, std::move(bundle), as_tuple(asio::use_awaitable));
  co_return !ec;
}

// Hands on, in their order, the sessions of one folder that the queue does not hold as completed
// or unavailable, each detected as it goes; with `quiet_age`, only those whose file has been
// untouched that long. Answers how many were handed on.
rt::Task<uint32_t> hand_on_unsettled(BundleSender sender, std::shared_ptr<UploadQueue> queue,
                                     std::vector<SessionBundle> sessions,
                                     std::optional<std::chrono::nanoseconds> quiet_age) {
  std::vector<std::string> names;
  for (const auto& session : sessions) names.push_back(session.session_name);
  const auto settled = co_await settled_in_queue(queue, std::move(names));
  uint32_t count = 0;
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (settled[i]) continue;
    // Still being written, or unreadable: a later scan takes it.
    if (quiet_age && !is_modified_before(sessions[i].primary_file, *quiet_age)) continue;
    sessions[i].detected_at = utc_now();
    if (co_await hand_on(sender, std::move(sessions[i]))) ++count;
  }
  co_return count;
}
}  // namespace

std::vector<AccPair> list_acc_pairs(const fs::path& folder) {
  std::error_code ec;
  // The pairing the ACC provider's poll scan makes, logged as the scan's own.
  return acc_pairs_in(platform::list_folder_sorted(folder, ec), kTarget, "");
}

rt::Task<uint32_t> scan_unuploaded_sessions(shell::App& app) {
  auto engine = app.state<SyncEngineState>();
  std::optional<BundleSender> sender = engine ? engine_bundle_sender(*engine) : std::nullopt;
  if (!sender || !*sender) {
    log::warn(kTarget, "Scan skipped \xE2\x80\x94 sync engine not ready");
    co_return 0;
  }
  auto app_state = app.state<AppState>();
  if (!app_state || !app_state->has_session_token()) co_return 0;

  const AppSettings settings = app_state->read_settings();
  auto queue = app.state<UploadQueue>();
  uint32_t count = 0;

  if (settings.acc_enabled && folder_exists(settings.acc_watch_path)) {
    std::vector<SessionBundle> sessions;
    // Moved, not copied: a long listing is held once.
    for (auto& pair : list_acc_pairs(*settings.acc_watch_path))
      sessions.push_back({"acc", std::move(pair.stem), std::move(pair.ld_path), std::move(pair.ldx_path), UtcTime{}});
    count += co_await hand_on_unsettled(*sender, queue, std::move(sessions), std::nullopt);
  }

  if (settings.iracing_enabled && folder_exists(settings.iracing_watch_path)) {
    std::vector<SessionBundle> sessions;
    for (auto& file : list_iracing_files(*settings.iracing_watch_path))
      sessions.push_back({"iracing", std::move(file.name), std::move(file.path), std::nullopt, UtcTime{}});
    const std::optional<std::chrono::nanoseconds> quiet_age = SCAN_IRACING_QUIET_AGE;
    count += co_await hand_on_unsettled(*sender, queue, std::move(sessions), quiet_age);
  }

  if (count != 0) log::info(kTarget, "Scan found {} unuploaded file(s)", count);
  co_return count;
}

}  // namespace kv
