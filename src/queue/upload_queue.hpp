#pragma once
// The upload queue: the sync engine's persistent memory, one table `upload_queue` in
// upload_queue.db. The single SQLite connection lives on a thread of its own; every operation is
// a coroutine that hands its statements to that thread and resumes with the answer. Operations
// are served one at a time in the order they arrive, so the statements of one operation are never
// interleaved with another's, and no runtime worker ever waits on SQLite's busy timeout.
//
// An operation that finds the queue idle (nothing waiting, nothing running) is run at once on the
// caller's thread under the connection's lock instead, without the round trip to the queue's
// thread: a read in WAL mode waits for no lock, and a write that records how an attempt ended
// runs in a transaction of its own begun without waiting (one that would have to wait for another
// connection's lock goes to the queue's thread as usual). Nothing waits behind an idle queue, so
// the arrival order is kept. A write synced at its commit always goes to the queue's thread, where
// the writes that come while it syncs share the next commit.
//
// Writes that meet other operations waiting share one transaction, committed as soon as nothing
// more waits (or after WRITE_BATCH_LIMIT operations); each caller resumes only once its work is
// committed. A batch that fails to commit is run again one operation at a time.
//
// A write the file refuses for now (a full disk, an I/O error) is kept in memory and written
// later in its order: at once after the next write the file takes, else after a wait that grows
// from KEPT_WRITE_RETRY_FIRST to KEPT_WRITE_RETRY_MOST. Until then the lookups answer as if it
// were written, so a session uploaded while its completed mark could not be stored is never
// offered for upload again.
//
// From a plain (non-runtime) thread call an operation with
//   kv::rt::block_on(runtime, queue->is_session_completed(name));
#include <nlohmann/json.hpp>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "queue/queue_recovery.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"
#include "sync_types/session_bundle.hpp"

namespace kv {

inline constexpr uint32_t MAX_UPLOAD_ATTEMPTS = 5;
inline constexpr uint32_t PENDING_BATCH_LIMIT = 10;
inline constexpr uint32_t UPLOAD_HISTORY_LIMIT = 20;
inline constexpr std::string_view UPLOAD_QUEUE_FILE = "upload_queue.db";

// One due pending row, each column exactly as stored.
struct PendingRow {
  std::string sim_id;
  std::string session_name;
  std::string primary_file;
  std::optional<std::string> secondary_file;
  std::string detected_at;
  bool operator==(const PendingRow&) const = default;
};

// One row of the upload history; `status` is already mapped (a pending row at the attempt limit
// reads "failed").
struct UploadHistoryEntry {
  uint32_t attempts = 0;
  std::string created_at;
  std::optional<std::string> failure_reason;
  std::string session_name;
  std::string sim_id;
  std::string status;
  bool operator==(const UploadHistoryEntry&) const = default;
};
// The entry as a generic JSON object (keys in alphabetical order); also lets
// `nlohmann::json j = entries;` work for a whole list.
void to_json(nlohmann::json& j, const UploadHistoryEntry& e);

// min(60 × 2^min(n, 6), 3600) seconds: the wait before attempt n + 1.
uint32_t retry_backoff_seconds(uint32_t n);

class QueueConnection;

// One operation waiting for the queue's thread, or run and waiting for its batch to commit.
struct QueueOp {
  virtual ~QueueOp() = default;
  virtual void run(QueueConnection& db) = 0;
  virtual void complete() = 0;  // resumes the caller on its own executor
};

inline constexpr size_t WRITE_BATCH_LIMIT = 256;
inline constexpr std::chrono::milliseconds KEPT_WRITE_RETRY_FIRST{1000};
inline constexpr std::chrono::milliseconds KEPT_WRITE_RETRY_MOST{16000};

class UploadQueue {
 public:
  ~UploadQueue();
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // The database file.
  const std::filesystem::path& path() const { return path_; }
  // What this start did about a damaged file, when it found one.
  const std::optional<QueueRecovery>& recovery() const { return recovery_; }

  rt::Task<bool> is_session_completed(std::string session_name);
  rt::Task<bool> is_session_unavailable(std::string session_name);
  // Both lookups for each name in one visit to the queue's thread: completed first, then
  // unavailable (looked up only when not completed).
  enum class Settled { no, completed, unavailable };
  rt::Task<std::vector<Settled>> sessions_settled(std::vector<std::string> session_names);
  // Due pending rows (attempts below the limit, retry time absent or passed); 0 on any error.
  rt::Task<uint32_t> pending_upload_count();
  // Attempts of the session's newest row; 0 when none or on any error.
  rt::Task<uint32_t> get_attempts(std::string session_name);
  // Failed rows (and pending rows at the limit) back to pending with 0 attempts; rows changed.
  rt::Task<uint32_t> reset_failed_uploads();
  rt::Task<void> mark_unavailable(SessionBundle bundle, std::string reason);
  rt::Task<void> mark_completed(SessionBundle bundle);
  rt::Task<void> schedule_retry(SessionBundle bundle, std::string error);
  rt::Task<void> insert_offline_row(SessionBundle bundle);
  // The row recorded when a bundle is handed to the upload worker, so a crash or a quit before
  // the upload ends loses nothing: a pending row, only when the session has no row at all.
  rt::Task<void> insert_handover_row(SessionBundle bundle);
  // For a session whose in-flight claim the caller holds, in one visit: whether the queue holds it
  // as completed or unavailable (then nothing is written), else the hand-over row is recorded as
  // insert_handover_row records it and the answer is `no`.
  rt::Task<Settled> record_handover_unless_settled(SessionBundle bundle);
  // Tries the kept writes now; true when none is left.
  rt::Task<bool> write_kept_changes();
  // Told true when a write is kept because the disk is full, and false once every kept write is
  // stored; called on the thread the write runs on, under the connection's lock. In place for
  // every operation that comes after this call.
  void on_disk_full(std::function<void(bool)> listener);
  // At most PENDING_BATCH_LIMIT due rows, oldest first.
  rt::Task<std::vector<PendingRow>> fetch_due_pending_rows();
  // For each name, whether the session still has a due pending row (one that fetch_due_pending_rows
  // would answer); false for every name on an error. One visit to the queue for the whole list.
  rt::Task<std::vector<bool>> sessions_due(std::vector<std::string> session_names);
  // The newest `limit` rows, newest first.
  rt::Task<std::vector<UploadHistoryEntry>> upload_history(uint32_t limit);

 private:
  friend Result<std::shared_ptr<UploadQueue>> open_upload_queue(const std::filesystem::path& data_dir,
                                                                const std::vector<RequeueFolder>& requeue);
  UploadQueue(std::filesystem::path path, std::unique_ptr<QueueConnection> db);

  // What an operation does to the file. A write joins the open batch (or opens one). An outcome
  // write records how an attempt ended on a row that is already there; after a power loss that
  // took it the attempt is only made again, so its commit need not wait for the disk. Every
  // other write is synced at its commit.
  enum class Access { read, write, outcome };
  // Runs fn(connection) on the database thread and resumes the caller with its result.
  template <class F>
  auto on_db(F fn, Access access = Access::read) -> rt::Task<decltype(fn(std::declval<QueueConnection&>()))>;
  // A read: at once on this thread when the queue is idle, else on the database thread.
  template <class F>
  auto read(F fn) -> rt::Task<decltype(fn(std::declval<QueueConnection&>()))>;
  // A write that records how an attempt ended: at once on this thread when the queue is idle and
  // the file's write lock is free, else on the database thread.
  template <class F>
  auto outcome_write(F fn) -> rt::Task<decltype(fn(std::declval<QueueConnection&>()))>;
  // Under the connection's lock with nothing waiting: begins the outcome write's own transaction;
  // false (nothing begun) when it would have to wait.
  bool begin_here();
  // Runs the begun write, commits it (or, when its transaction fails, runs it again on its own)
  // and answers its result.
  template <class F>
  auto run_here(F& fn) -> decltype(fn(std::declval<QueueConnection&>()));
  // On the database thread: runs one operation, then commits the batch when nothing more waits.
  void serve(std::unique_ptr<QueueOp> op, Access access);
  void finish_batch();
  // Runs every operation of the batch again on its own, then resumes their callers.
  void run_batch_alone();
  // After writes outside a batch: the kept writes now when the file took one, else at the timer.
  void after_writes();
  void arm_kept_retry();

  std::filesystem::path path_;
  std::optional<QueueRecovery> recovery_;
  std::unique_ptr<QueueConnection> db_;
  std::atomic<size_t> waiting_{0};               // posted to the thread and not yet run
  std::mutex connection_mutex_;                  // held while the connection is in use
  std::vector<std::unique_ptr<QueueOp>> batch_;  // run inside the open transaction
  asio::io_context db_context_;
  asio::executor_work_guard<asio::io_context::executor_type> db_work_;
  asio::steady_timer kept_retry_{db_context_};
  std::chrono::milliseconds kept_retry_wait_ = KEPT_WRITE_RETRY_FIRST;
  bool kept_retry_armed_ = false;
  bool closing_ = false;
  std::thread db_thread_;
};

// Creates the folder, opens (or creates) upload_queue.db in it, applies the schema and the
// migrations. Synchronous: setup calls it once on the main thread. Errors: the folder's
// file-system error, "Failed to open upload queue database" or
// "Failed to initialize upload queue schema" (each with the cause beneath it). A file that SQLite
// finds damaged is moved aside and replaced by a fresh queue holding its readable rows. At every
// open the session files of `requeue` that no row names are then queued (see queue_recovery.hpp),
// with one INFO line per folder that had any (the recovery's ERROR line counts them instead).
Result<std::shared_ptr<UploadQueue>> open_upload_queue(const std::filesystem::path& data_dir,
                                                       const std::vector<RequeueFolder>& requeue = {});

}  // namespace kv
