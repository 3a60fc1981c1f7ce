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

// Waits while the channel is full; a closed channel drops the bundle silently.
rt::Task<bool> hand_on(BundleSender sender, SessionBundle bundle) {
  auto [ec] = co_await sender->async_send(asio::error_code{}, std::move(bundle), as_tuple(asio::use_awaitable));
  co_return !ec;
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
    fs::path folder = *settings.acc_watch_path;
    const auto pairs = list_acc_pairs(folder);
    std::vector<std::string> names;
    for (const auto& pair : pairs) names.push_back(pair.stem);
    const auto settled = co_await settled_in_queue(queue, std::move(names));
    for (size_t i = 0; i < pairs.size(); ++i) {
      const auto& pair = pairs[i];
      if (settled[i]) continue;
      SessionBundle bundle{"acc", pair.stem, pair.ld_path, pair.ldx_path, utc_now()};
      if (co_await hand_on(*sender, std::move(bundle))) ++count;
    }
  }

  if (settings.iracing_enabled && folder_exists(settings.iracing_watch_path)) {
    fs::path folder = *settings.iracing_watch_path;
    const auto files = list_iracing_files(folder);
    std::vector<std::string> names;
    for (const auto& file : files) names.push_back(file.name);
    const auto settled = co_await settled_in_queue(queue, std::move(names));
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& file = files[i];
      if (settled[i]) continue;
      // Still being written, or unreadable: a later scan takes it.
      if (!is_modified_before(file.path, SCAN_IRACING_QUIET_AGE)) continue;
      SessionBundle bundle{"iracing", file.name, file.path, std::nullopt, utc_now()};
      if (co_await hand_on(*sender, std::move(bundle))) ++count;
    }
  }

  if (count != 0) log::info(kTarget, "Scan found {} unuploaded file(s)", count);
  co_return count;
}

}  // namespace kv
