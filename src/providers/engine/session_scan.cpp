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

// How often the scan looks whether the engine has room for its next batch: soon after a batch,
// then less and less often while the uploads take long, at most this far apart.
constexpr std::chrono::milliseconds SCAN_ROOM_POLL{20};
constexpr std::chrono::milliseconds SCAN_ROOM_POLL_MAX{1000};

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

// A session found by the scan, kept small while it waits for its batch: its paths as plain text (a
// path also keeps its components split out, several times the text's size).
struct Found {
  explicit Found(SessionBundle&& b)
      : sim_id(std::move(b.sim_id)), session_name(std::move(b.session_name)), primary_file(b.primary_file.native()) {
    if (b.secondary_file) secondary_file = b.secondary_file->native();
  }
  // The bundle, detected now.
  SessionBundle bundle() const {
    SessionBundle b{sim_id, session_name, fs::path(primary_file), std::nullopt, utc_now()};
    if (secondary_file) b.secondary_file = fs::path(*secondary_file);
    return b;
  }
  std::string sim_id;
  std::string session_name;
  fs::path::string_type primary_file;
  std::optional<fs::path::string_type> secondary_file;
};

// The sessions of one folder, in their order, that the queue does not hold as completed or
// unavailable; with `quiet_age`, only those whose file has been untouched that long.
rt::Task<void> keep_unsettled(std::shared_ptr<UploadQueue> queue, std::vector<SessionBundle> sessions,
                              std::optional<std::chrono::nanoseconds> quiet_age, std::vector<Found>& out) {
  std::vector<std::string> names;
  names.reserve(sessions.size());
  for (const auto& session : sessions) names.push_back(session.session_name);
  const auto settled = co_await settled_in_queue(queue, std::move(names));
  for (size_t i = 0; i < sessions.size(); ++i) {
    if (settled[i]) continue;
    // Still being written, or unreadable: a later scan takes it.
    if (quiet_age && !is_modified_before(sessions[i].primary_file, *quiet_age)) continue;
    out.emplace_back(std::move(sessions[i]));
  }
}

// The found sessions still to hand on, a batch at a time.
struct ScanBacklog {
  std::vector<Found> found;
  size_t next = 0;  // the first one not handed on yet
  bool done() const { return next >= found.size(); }
};

// Hands on the next batch of the backlog, each session detected as it goes; those that the queue
// now holds as completed or unavailable (uploaded meanwhile, handed on by another scan) are left
// out. Answers how many were handed on; none when the channel is closed (the batch is then lost,
// as every send after it would be).
rt::Task<std::optional<uint32_t>> hand_on_batch(const BundleSender& sender, const std::shared_ptr<UploadQueue>& queue,
                                                ScanBacklog& backlog) {
  const size_t start = backlog.next, end = std::min(backlog.found.size(), start + SCAN_BATCH);
  backlog.next = end;
  std::vector<std::string> names;
  for (size_t i = start; i < end; ++i) names.push_back(backlog.found[i].session_name);
  const auto settled = co_await settled_in_queue(queue, std::move(names));
  uint32_t count = 0;
  for (size_t i = start; i < end; ++i) {
    if (settled[i - start]) continue;
    if (!co_await hand_on(sender, backlog.found[i].bundle())) co_return std::nullopt;
    ++count;
  }
  co_return count;
}

// The rest of a scan's backlog, handed on as the engine takes it down: a batch whenever fewer than
// SCAN_BATCH sessions are on their way (accepted and not yet finished), so that the sessions'
// events and rows come at the pace of their uploads, not all at once. Ends once all are handed
// on, when the user signs out (the next sign-in's scan finds the rest) or when the channel closes.
rt::Task<void> feed_scan_backlog(shell::App& app, BundleSender sender, std::shared_ptr<UploadQueue> queue,
                                 std::shared_ptr<ScanBacklog> backlog) {
  auto engine = app.state<SyncEngineState>();
  auto app_state = app.state<AppState>();
  while (!backlog->done()) {
    // The batch just handed on is claimed by the dispatcher first.
    std::chrono::milliseconds pause = SCAN_ROOM_POLL;
    for (;;) {
      co_await rt::sleep_for(pause);
      if (engine->inflight_sessions().size() < SCAN_BATCH) break;
      pause = std::min(pause * 2, SCAN_ROOM_POLL_MAX);
    }
    if (!app_state->has_session_token()) co_return;
    if (!co_await hand_on_batch(sender, queue, *backlog)) co_return;
  }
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
  auto backlog = std::make_shared<ScanBacklog>();

  if (settings.acc_enabled && folder_exists(settings.acc_watch_path)) {
    std::vector<SessionBundle> sessions;
    // Moved, not copied: a long listing is held once.
    for (auto& pair : list_acc_pairs(*settings.acc_watch_path))
      sessions.push_back({"acc", std::move(pair.stem), std::move(pair.ld_path), std::move(pair.ldx_path), UtcTime{}});
    co_await keep_unsettled(queue, std::move(sessions), std::nullopt, backlog->found);
  }

  if (settings.iracing_enabled && folder_exists(settings.iracing_watch_path)) {
    std::vector<SessionBundle> sessions;
    for (auto& file : list_iracing_files(*settings.iracing_watch_path))
      sessions.push_back({"iracing", std::move(file.name), std::move(file.path), std::nullopt, UtcTime{}});
    const std::optional<std::chrono::nanoseconds> quiet_age = SCAN_IRACING_QUIET_AGE;
    co_await keep_unsettled(queue, std::move(sessions), quiet_age, backlog->found);
  }

  // The first batch now; the rest, if any, as the engine takes the sessions down. Those are
  // counted as handed on: only a closed channel, seen by the first batch, loses them.
  const std::optional<uint32_t> first = co_await hand_on_batch(*sender, queue, *backlog);
  const uint32_t count = first ? *first + static_cast<uint32_t>(backlog->found.size() - backlog->next) : 0;
  if (first && !backlog->done()) app.runtime().spawn(feed_scan_backlog(app, *sender, queue, backlog), "scan_backlog");

  if (count != 0) log::info(kTarget, "Scan found {} unuploaded file(s)", count);
  co_return count;
}

}  // namespace kv
