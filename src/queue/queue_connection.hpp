#pragma once
// The queue's SQLite connection and the statements of every queue operation, run synchronously.
// Only the queue's own thread uses it (see UploadQueue); it is never shared between threads.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "queue/sqlite_statement.hpp"
#include "queue/upload_queue.hpp"
#include "support/log.hpp"
#include "support/result.hpp"

namespace kv {

inline constexpr std::string_view kQueueTarget = "orvanta_client_lib::queue";

class QueueConnection {
 public:
  // Opens (or creates) the file read-write with URI names, without SQLite's own mutex, with
  // extended result codes and a 5000 ms busy timeout. Error: "Failed to open upload queue database".
  static Result<std::unique_ptr<QueueConnection>> open(const std::filesystem::path& file);
  ~QueueConnection();
  QueueConnection(const QueueConnection&) = delete;
  QueueConnection& operator=(const QueueConnection&) = delete;

  // The journal mode, the schema batch and the three migrations. Error: "Failed to initialize
  // upload queue schema".
  Status initialize_schema();

  // When a write transaction reaches the disk. In WAL mode a commit can be left to the operating
  // system (it survives a crash of the program, and is synced with the next checkpoint or synced
  // commit); otherwise, and in the rollback-journal mode, every commit is synced before it
  // returns. Changed only between transactions.
  enum class Sync { at_commit, lazily };
  void set_sync(Sync sync);
  Sync sync() const { return sync_; }
  bool uses_wal() const { return wal_; }

  bool is_session_completed(const std::string& session_name);
  bool is_session_unavailable(const std::string& session_name);
  uint32_t pending_upload_count();
  uint32_t get_attempts(const std::string& session_name);
  uint32_t reset_failed_uploads();
  void mark_unavailable(const SessionBundle& bundle, const std::string& reason);
  void mark_completed(const SessionBundle& bundle);
  void schedule_retry(const SessionBundle& bundle, const std::string& error);
  void insert_offline_row(const SessionBundle& bundle);
  void insert_handover_row(const SessionBundle& bundle);
  std::vector<PendingRow> fetch_due_pending_rows();
  std::vector<UploadHistoryEntry> upload_history(uint32_t limit);

  sqlite3* handle() { return db_; }

  // Several operations in one transaction: their log lines wait for the commit, so a batch that
  // fails to commit can be run again one operation at a time and each logs its true outcome.
  bool begin_batch();
  bool commit_batch();  // false when the commit failed (the batch is then rolled back)
  bool in_batch() const { return in_batch_; }

 private:
  explicit QueueConnection(sqlite3* db);
  bool session_has_row(const char* sql, const std::string& session_name);
  // Due pending rows of one session, before a write that leaves it none; none on an error.
  std::optional<int64_t> due_rows_of(const std::string& session_name);
  // The kept count of due pending rows: counted once, then moved by each of this connection's
  // writes; counted again when another connection changed the file, after a write whose effect is
  // not known, or when a retry time has come.
  bool count_is_current();
  int64_t data_version();            // PRAGMA data_version; -1 when it cannot be read
  std::optional<int64_t> recount();  // the count, kept when its next recount time is known
  void forget_count() { due_count_.reset(); }
  void count_leaving(std::optional<int64_t> due_before);
  void note(log::Level level, std::string text);

  void insert_pending_row(const SessionBundle& bundle);
  sqlite3* db_;
  // Statements prepared once for the life of the connection; they go before it closes.
  std::unique_ptr<sql::StatementCache> cache_;
  std::optional<int64_t> due_count_;
  std::optional<std::string> recount_at_;  // the earliest retry time still ahead, as stored
  int64_t data_version_ = -1;
  bool wal_ = false;
  Sync sync_ = Sync::at_commit;
  bool in_batch_ = false;
  std::vector<std::pair<log::Level, std::string>> batch_lines_;
};

}  // namespace kv
