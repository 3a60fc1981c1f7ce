// The on-demand scan: sessions written while nobody watched (the program was closed, a provider
// missed them) are found in the configured folders and handed to the engine, whose own checks
// then decide what is uploaded.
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

// Skips what the queue holds as completed or unavailable; a failed lookup counts as not held.
rt::Task<bool> already_settled(std::shared_ptr<UploadQueue> queue, std::string name) {
  if (!queue) co_return false;
  const bool completed = co_await queue->is_session_completed(name);
  if (completed) co_return true;
  const bool unavailable = co_await queue->is_session_unavailable(name);
  co_return unavailable;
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
    for (const auto& pair : pairs) {
      if (co_await already_settled(queue, pair.stem)) continue;
      SessionBundle bundle{"acc", pair.stem, pair.ld_path, pair.ldx_path, utc_now()};
      if (co_await hand_on(*sender, std::move(bundle))) ++count;
    }
  }

  if (settings.iracing_enabled && folder_exists(settings.iracing_watch_path)) {
    fs::path folder = *settings.iracing_watch_path;
    const auto files = list_iracing_files(folder);
    for (const auto& file : files) {
      if (co_await already_settled(queue, file.name)) continue;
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
