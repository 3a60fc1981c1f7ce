#pragma once
// The queue's SQLite connection and the statements of every queue operation, run synchronously.
// Only the queue's own thread uses it (see UploadQueue); it is never shared between threads.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "queue/upload_queue.hpp"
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

  // The schema batch and the three migrations. Error: "Failed to initialize upload queue schema".
  Status initialize_schema();

  bool is_session_completed(const std::string& session_name);
  bool is_session_unavailable(const std::string& session_name);
  uint32_t pending_upload_count();
  uint32_t get_attempts(const std::string& session_name);
  uint32_t reset_failed_uploads();
  void mark_unavailable(const SessionBundle& bundle, const std::string& reason);
  void mark_completed(const SessionBundle& bundle);
  void schedule_retry(const SessionBundle& bundle, const std::string& error);
  void insert_offline_row(const SessionBundle& bundle);
  std::vector<PendingRow> fetch_due_pending_rows();
  std::vector<UploadHistoryEntry> upload_history(uint32_t limit);

  sqlite3* handle() { return db_; }

 private:
  explicit QueueConnection(sqlite3* db) : db_(db) {}
  bool session_has_row(std::string_view sql, const std::string& session_name);
  sqlite3* db_;
};

}  // namespace kv
