// The on-demand scan: sessions written while nobody watched (the program was closed, a provider
// missed them) are found in the configured folders and handed to the engine, whose own checks
// then decide what is uploaded.
#include <algorithm>
#include <system_error>

#include "platform/file_names.hpp"
#include "providers/engine/provider_reload.hpp"
#include "providers/session_file.hpp"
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

struct IracingFile {
  std::string name;
  fs::path path;
};

std::vector<IracingFile> list_iracing_files(const fs::path& folder) {
  std::error_code ec;
  std::vector<IracingFile> out;
  for (const auto& entry : platform::list_folder_sorted(folder, ec)) {
    if (!is_ibt_file(entry.path)) continue;
    auto name = session_name_from_path(entry.path);
    if (name && keep_session_file(kTarget, "", entry.path, entry.regular_file)) out.push_back({*name, entry.path});
  }
  return out;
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
  std::vector<AccPair> out;
  for (const auto& entry : platform::list_folder_sorted(folder, ec)) {
    // Exactly ".ld": the pairing the ACC provider makes, with the same sibling lookup.
    if (entry.path.extension().native() != ".ld") continue;
    auto stem = acc_session_name(entry.path);
    if (!stem || !keep_session_file(kTarget, "", entry.path, entry.regular_file)) continue;
    auto ldx = platform::find_sibling_with_extension(entry.path, "ldx");
    if (!ldx || !keep_session_file(kTarget, "", *ldx)) continue;
    out.push_back({*stem, entry.path, *ldx});
  }
  return out;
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
