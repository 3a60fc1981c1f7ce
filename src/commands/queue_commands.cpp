#include "commands/queue_commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "providers/engine/provider_reload.hpp"
#include "queue/upload_queue.hpp"
#include "sync_engine_state/sync_events.hpp"

namespace kv::commands {
namespace {
// Without a registered queue every read counts as empty, as a failed one does.
rt::Task<uint32_t> reset_failed(shell::App& app) {
  auto queue = app.state<UploadQueue>();
  co_return queue ? co_await queue->reset_failed_uploads() : 0;
}
}  // namespace

rt::Task<Answer> cmd_force_sync(shell::App& app) {
  co_await reset_failed(app);
  wake_sync_engine(app);
  const uint32_t found = co_await scan_unuploaded_sessions(app);
  co_return answer(fmt::format("Sync triggered \xE2\x80\x94 {} arquivo(s) encontrado(s)", found));
}

rt::Task<Answer> cmd_retry_failed_uploads(shell::App& app) {
  const uint32_t reset = co_await reset_failed(app);
  wake_sync_engine(app);
  auto queue = app.state<UploadQueue>();
  // Read after the reset, so it includes the rows just made pending.
  const uint32_t due = queue ? co_await queue->pending_upload_count() : 0;
  co_return answer(std::max(reset, due));
}

rt::Task<Answer> cmd_get_upload_history(shell::App& app) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  if (auto queue = app.state<UploadQueue>()) {
    for (const auto& entry : co_await queue->upload_history(UPLOAD_HISTORY_LIMIT)) {
      nlohmann::json generic = entry;  // keys in alphabetical order
      entries.push_back(nlohmann::ordered_json(generic));
    }
  }
  co_return answer(std::move(entries));
}

}  // namespace kv::commands
