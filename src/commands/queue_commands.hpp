#pragma once
// The commands that act on the upload queue: the manual sync, the retry of failed uploads and the
// upload history. None of them rejects: a queue failure counts as nothing found.
#include "commands/dispatcher.hpp"

namespace kv::commands {

// Failed rows back to pending, a wake of the engine and a scan of the folders; answers
// "Sync triggered — {} arquivo(s) encontrado(s)" with the scan's count. The tray's sync item
// runs the same body.
rt::Task<Answer> cmd_force_sync(shell::App& app);
// Failed rows back to pending and a wake; answers the larger of the rows reset and the due rows.
rt::Task<Answer> cmd_retry_failed_uploads(shell::App& app);
// The newest UPLOAD_HISTORY_LIMIT rows of the queue, newest first.
rt::Task<Answer> cmd_get_upload_history(shell::App& app);

}  // namespace kv::commands
