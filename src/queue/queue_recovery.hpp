#pragma once
// A queue file that SQLite finds damaged ("file is not a database", "database disk image is
// malformed") is moved aside under a name with the time, never deleted; a fresh queue takes its
// place with every row SQLite could still read from it. The session files of the folders that are
// never rescanned are queued where no row names them, after a recovery and at every other start
// alike (a crash between a file's write and its row leaves such a file too).
#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "support/time.hpp"

namespace kv {

class QueueConnection;

// Session files of one simulator that only the queue remembers: "<folder>/<name><suffix>".
struct RequeueFolder {
  std::filesystem::path folder;
  std::string suffix;  // ".ams2session.json"
  std::string sim_id;  // "ams2"
};

struct QueueRecovery {
  std::filesystem::path damaged;  // the queue file as it was found
  std::filesystem::path aside;    // where it lies now
  std::string cause;              // SQLite's word for the damage
  size_t rows_copied = 0;
  size_t sessions_requeued = 0;
};

// Whether the connection's last failure (or the file's integrity check) says the file is damaged.
bool reports_damage(sqlite3* db);
// "ok" from a quick integrity check; the first problem it names otherwise.
std::string quick_check(sqlite3* db);

// Moves `file` (with its journal, or its WAL log and shared-memory index) aside, opens a fresh queue at `file` and
// copies the readable rows. Answers the fresh connection.
Result<std::unique_ptr<QueueConnection>> recover_damaged_queue(const std::filesystem::path& file, std::string cause,
                                                               UtcTime now, QueueRecovery& report);

// Queues each session file of the folder that no row names (whatever the row's status) as a
// pending row detected when the file was last written: one listing of the folder, the names
// looked up a chunk at a time, the rows inserted in one transaction. Answers how many it queued.
size_t queue_unlisted_sessions(sqlite3* db, const RequeueFolder& rf);

}  // namespace kv
