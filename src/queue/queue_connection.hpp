#pragma once
// The queue's SQLite connection and the statements of every queue operation, run synchronously.
// One thread at a time uses it, under the queue's lock (see UploadQueue).
#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>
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
inline constexpr int kQueueBusyTimeoutMs = 5000;

// One write of a queue operation, held by value, so that a write the file cannot take now (a full
// disk, an I/O error, a lock held elsewhere) is kept and written later, in its order.
struct QueueWrite {
  enum class Kind { unavailable, completed, retry, offline, handover };
  Kind kind = Kind::offline;
  SessionBundle bundle;
  std::string text;  // the reason (unavailable) or the error (retry)
};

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
  // Completed first, then unavailable, else `no`.
  UploadQueue::Settled session_settled(const std::string& session_name);
  uint32_t pending_upload_count();
  uint32_t get_attempts(const std::string& session_name);
  uint32_t reset_failed_uploads();
  void mark_unavailable(const SessionBundle& bundle, const std::string& reason);
  void mark_completed(const SessionBundle& bundle);
  void schedule_retry(const SessionBundle& bundle, const std::string& error);
  void insert_offline_row(const SessionBundle& bundle);
  void insert_handover_row(const SessionBundle& bundle);
  // The session's settled state; when it is neither completed nor unavailable, the hand-over row
  // too.
  UploadQueue::Settled record_handover_unless_settled(const SessionBundle& bundle);
  std::vector<PendingRow> fetch_due_pending_rows();
  // For each name, whether the session has a due pending row now (as fetch_due_pending_rows
  // would find it); false for every name on an error.
  std::vector<bool> sessions_due(const std::vector<std::string>& session_names);
  std::vector<UploadHistoryEntry> upload_history(uint32_t limit);

  // Kept writes: a write the file refused for a reason that passes (SQLite's FULL, IOERR, BUSY,
  // LOCKED, CANTOPEN, READONLY, NOMEM) is kept in memory, and so is every later write of the same
  // session, behind it. Until they are written the lookups answer as if they were: a session kept
  // as completed or unavailable is settled, and one with a kept completed, unavailable or retry
  // mark is neither due nor counted.
  bool has_kept_writes() const { return !kept_.empty(); }
  // Writes the kept changes in their order, each in a transaction of its own, and stops at the
  // first the file still refuses. True when none is left.
  bool write_kept();
  // True once after a write the file took (space may be back).
  bool take_wrote() { return std::exchange(wrote_, false); }
  // Called with true when a write is kept because the disk is full, and with false once every
  // kept write is stored.
  void on_disk_full(std::function<void(bool)> listener) { on_disk_full_ = std::move(listener); }

  sqlite3* handle() { return db_; }

  // Several operations in one transaction: their log lines wait for the commit, so a batch that
  // fails to commit can be run again one operation at a time and each logs its true outcome.
  bool begin_batch();
  bool commit_batch();  // false when the commit failed (the batch is then rolled back)
  bool in_batch() const { return in_batch_; }
  // A batch begun without waiting for a lock held elsewhere (WAL mode only): false, with nothing
  // begun, when the file is locked by another connection or is not in WAL mode. Until
  // end_without_waiting, no statement waits for a lock either: in WAL mode the write lock that the
  // batch holds is the only lock a write needs.
  bool begin_without_waiting();
  void end_without_waiting();
  // A write inside the batch met a failure that may have rolled the transaction back: the batch
  // must be given up and each of its operations run again on its own.
  bool batch_broken() const { return batch_broken_; }
  void abandon_batch();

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

  enum class Applied { done, later };
  // Runs the write now, or keeps it (behind the kept writes of its session, or when refused).
  void write(QueueWrite w);
  Applied apply(const QueueWrite& w);
  Applied apply_unavailable(const SessionBundle& bundle, const std::string& reason);
  Applied apply_completed(const SessionBundle& bundle);
  Applied apply_retry(const SessionBundle& bundle, const std::string& error);
  Applied apply_insert(const SessionBundle& bundle, const char* has_row_sql);
  // After a failed statement: whether the failure passes (and is remembered for the log line).
  bool refused_for_now();
  void keep(QueueWrite w);
  void index_kept(const QueueWrite& w);
  void rebuild_kept_index();
  // The settled state the kept writes give a session: completed, unavailable, neither (a kept
  // retry), or none when no kept write settles it.
  std::optional<UploadQueue::Settled> kept_settlement(const std::string& session_name) const;
  // Due pending rows of the session in the file, whatever is kept.
  int64_t due_rows_in_file(const std::string& session_name);
  uint32_t attempts_in_file(const std::string& session_name);

  sqlite3* db_;
  // Statements prepared once for the life of the connection; they go before it closes.
  std::unique_ptr<sql::StatementCache> cache_;
  std::optional<int64_t> due_count_;
  // The data version at which the file was known to hold no row the reset would change (after a
  // reset, until a write of this connection fails a row at the limit or another connection writes).
  std::optional<int64_t> nothing_to_reset_;
  std::optional<std::string> recount_at_;  // the earliest retry time still ahead, as stored
  int64_t data_version_ = -1;
  bool wal_ = false;
  Sync sync_ = Sync::at_commit;
  bool in_batch_ = false;
  bool batch_broken_ = false;
  bool not_waiting_ = false;  // the busy timeout is off
  std::vector<std::pair<log::Level, std::string>> batch_lines_;

  struct KeptSession {
    size_t writes = 0;
    std::optional<UploadQueue::Settled> settles;  // from the last kept write that settles it
  };
  std::deque<QueueWrite> kept_;
  std::unordered_map<std::string, KeptSession> kept_sessions_;
  size_t kept_at_batch_ = 0;  // kept writes when the batch began
  bool replaying_ = false;
  bool wrote_ = false;
  bool kept_for_full_ = false;  // some kept write was refused because the disk is full
  int refusal_code_ = SQLITE_OK;
  std::string refusal_text_;
  std::function<void(bool)> on_disk_full_;
};

}  // namespace kv
