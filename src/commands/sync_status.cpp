#include "commands/sync_status.hpp"

// g++ 12 wrongly pairs the coroutine frame's sized delete with another allocation function.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>
#include <string>

#include "providers/engine/provider_reload.hpp"
#include "queue/upload_queue.hpp"
#include "state/app_state.hpp"
#include "sync_engine_state/sync_engine_state.hpp"

namespace kv::commands {
namespace {
using OJson = nlohmann::ordered_json;

struct SimulatorColumns {
  const char* id;
  const char* name;
  const char* short_name;
  const char* tier;
  const char* logo_asset;
  const char* color;
};
constexpr SimulatorColumns kSimulators[] = {
    {"acc", "Assetto Corsa Competizione", "ACC", "s", "acc", "#00D4FF"},
    {"iracing", "iRacing", "iRacing", "s", "iracing", "#FF6B35"},
    {"ams2", "Automobilista 2", "AMS2", "a", "ams2", "#27AE60"},
};

OJson optional_text(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

// Throws the writer's error for a text that has no JSON form.
void check_texts(const OJson& v) {
  if (v.is_string()) (void)v.dump();
  else if (v.is_structured())
    for (const OJson& e : v) check_texts(e);
}

// The folder in which AMS2 session files live: the application data folder, none when the shell
// cannot name it.
std::optional<std::string> ams2_folder(shell::App& app) {
  try {
    auto dir = app.data_dir();
    if (dir.empty()) return std::nullopt;
    return dir.native();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An enabled folder provider is active while it watches its folder (or its start is finding it);
// with no folder watched (none found, not started yet, its watcher ended) it is idle. AMS2 reads
// the game's shared memory and watches no folder: switched on, it is active.
const char* enabled_status(shell::App& app, const std::string& id) {
  if (id == "ams2") return "active";
  switch (folder_provider_state(app, id)) {
    case FolderProviderState::starting:
    case FolderProviderState::watching: return "active";
    case FolderProviderState::not_started:
    case FolderProviderState::idle: break;
  }
  return "idle";
}

}  // namespace

rt::Task<OJson> simulator_statuses(shell::App& app) {
  auto state = app.state<AppState>();
  const AppSettings settings = state->read_settings();
  OJson list = OJson::array();
  for (const SimulatorColumns& sim : kSimulators) {
    const std::string id = sim.id;
    bool enabled = false;
    std::optional<std::string> folder;
    if (id == "acc") {
      enabled = settings.acc_enabled;
      folder = settings.acc_watch_path;
    } else if (id == "iracing") {
      enabled = settings.iracing_enabled;
      folder = settings.iracing_watch_path;
    } else {
      enabled = settings.ams2_enabled;
      folder = ams2_folder(app);
    }
    OJson entry = OJson::object();
    entry["id"] = sim.id;
    entry["name"] = sim.name;
    entry["short_name"] = sim.short_name;
    entry["tier"] = sim.tier;
    entry["status"] = enabled ? enabled_status(app, id) : "disabled";
    entry["watch_path"] = optional_text(folder);
    entry["files_uploaded_session"] = state->files_uploaded_session_for(id);
    entry["files_uploaded_total"] = state->files_uploaded_total_for(id);
    auto last = state->last_upload_at_for(id);
    entry["last_upload_at"] = last ? OJson(format_rfc3339(*last)) : OJson(nullptr);
    entry["logo_asset"] = sim.logo_asset;
    entry["color"] = sim.color;
    list.push_back(std::move(entry));
  }
  co_return list;
}

rt::Task<Answer> cmd_get_sync_status(shell::App& app) { return cmd_get_sync_status(app, api::HEALTH_CHECK_TIMEOUT); }

rt::Task<Answer> cmd_get_sync_status(shell::App& app, std::chrono::milliseconds health_timeout) {
  auto state = app.state<AppState>();
  auto sync = app.state<SyncEngineState>();
  auto queue = app.state<UploadQueue>();

  OJson simulators = co_await simulator_statuses(app);
  const uint32_t pending = queue ? co_await queue->pending_upload_count() : 0;
  const uint32_t queued = sync->queued_uploads();
  const std::optional<std::string> in_progress = sync->upload_in_progress();
  const std::optional<std::string> last_error = sync->last_error();
  uint64_t total = 0;
  for (const auto& sim : simulators) total += sim["files_uploaded_session"].get<uint32_t>();
  const bool signed_in = state->has_session_token();
  const AppSettings settings = state->read_settings();
  bool quota = sync->storage_quota_exhausted();

  bool connected = false;
  if (signed_in) {
    auto health = co_await api::check_health(app, settings.api_base_url, health_timeout);
    connected = health && *health;
  }
  if (connected) {
    if (auto token = state->read_session_token()) {
      api::ApiClient client = api::new_api_client(app, settings.api_base_url, *token);
      auto usage = co_await api::get_account_usage(std::move(client));
      if (usage) {
        quota = usage->storage_quota_exhausted;
        set_storage_quota_exhausted(*sync, quota);
      }
    }
  }

  OJson status = OJson::object();
  status["is_connected"] = connected;
  status["simulators"] = std::move(simulators);
  status["pending_uploads"] = pending;
  status["queued_uploads"] = queued;
  status["upload_in_progress"] = optional_text(in_progress);
  status["last_error"] = optional_text(last_error);
  status["total_uploaded_session"] = static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
  status["storage_quota_exhausted"] = quota;
  // A stored folder that is not valid Unicode has no JSON text: the command rejects with the
  // writer's error instead of answering something the pages cannot read. Each text is written
  // alone to see, so the answer is written once, by the bridge.
  try {
    check_texts(status);
  } catch (const nlohmann::json::exception& e) {
    co_return fail(e.what());
  }
  co_return status;
}

}  // namespace kv::commands
