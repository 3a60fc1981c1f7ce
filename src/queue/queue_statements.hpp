#pragma once
// The statements of the upload queue, one per operation step. Values are always bound as the
// numbered parameters, never written into the text.

namespace kv::queue_sql {

// What makes a row due, in every statement that asks: pending, below the attempt limit (the
// parameter named by `limit`) and past its retry time. One text, so the pass's read and its
// later look-up of the same sessions can never disagree.
#define KV_QUEUE_ROW_IS_DUE(limit) \
  "status = 'pending' AND attempts < " limit " AND (next_retry_at IS NULL OR next_retry_at <= datetime('now'))"

// The schema batch runs at every start, so a file made before an index was added gains it at the
// next start. The index on session_name serves the per-session lookups, which otherwise scan the
// whole table; the one on created_at the history, which otherwise sorts the whole table; the one
// on (status, created_at) the pass over the due rows, which then reads the oldest pending rows in
// order and stops at the tenth due one instead of sorting every pending row.
inline constexpr const char* kSchemaBatch =
    "CREATE TABLE IF NOT EXISTS upload_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, sim_id TEXT NOT NULL, "
    "session_name TEXT NOT NULL, primary_file TEXT NOT NULL, secondary_file TEXT, detected_at TEXT NOT NULL, "
    "status TEXT NOT NULL DEFAULT 'pending', attempts INTEGER NOT NULL DEFAULT 0, failure_reason TEXT, "
    "next_retry_at TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "updated_at TEXT NOT NULL DEFAULT (datetime('now')));"
    "CREATE INDEX IF NOT EXISTS idx_status ON upload_queue(status);"
    "CREATE INDEX IF NOT EXISTS idx_session_name ON upload_queue(session_name);"
    "CREATE INDEX IF NOT EXISTS idx_created_at ON upload_queue(created_at);"
    "CREATE INDEX IF NOT EXISTS idx_status_created_at ON upload_queue(status, created_at);";

// The two ALTERs add the columns to a table made without them; where the columns exist already
// they fail with "duplicate column name", which is expected.
inline constexpr const char* kAddColumnMigrations[] = {
    "ALTER TABLE upload_queue ADD COLUMN failure_reason TEXT",
    "ALTER TABLE upload_queue ADD COLUMN next_retry_at TEXT",
};
inline constexpr const char* kFailExhaustedMigration =
    "UPDATE upload_queue SET status = 'failed', updated_at = datetime('now') "
    "WHERE status = 'pending' AND attempts >= 5";

inline constexpr const char* kIsCompleted =
    "SELECT 1 FROM upload_queue WHERE session_name = ?1 AND status = 'completed' LIMIT 1";
inline constexpr const char* kIsUnavailable =
    "SELECT 1 FROM upload_queue WHERE session_name = ?1 AND status = 'unavailable' LIMIT 1";
inline constexpr const char* kPendingCount = "SELECT COUNT(*) FROM upload_queue WHERE " KV_QUEUE_ROW_IS_DUE("?1");
// What the kept count of due rows needs: the due rows of one session (before a write that leaves
// it none), the earliest retry time still ahead (when the count must be taken again), and whether
// another connection changed the file.
inline constexpr const char* kSessionDueCount =
    "SELECT COUNT(*) FROM upload_queue WHERE session_name = ?1 AND " KV_QUEUE_ROW_IS_DUE("?2");
inline constexpr const char* kNextRetryAhead =
    "SELECT MIN(next_retry_at) FROM upload_queue WHERE status = 'pending' AND attempts < ?1 "
    "AND next_retry_at > datetime('now')";
inline constexpr const char* kDataVersion = "PRAGMA data_version";
inline constexpr const char* kJournalModeWal = "PRAGMA journal_mode = WAL";
inline constexpr const char* kSyncAtCommit = "PRAGMA synchronous = FULL";
inline constexpr const char* kSyncLazily = "PRAGMA synchronous = NORMAL";
inline constexpr const char* kGetAttempts =
    "SELECT attempts FROM upload_queue WHERE session_name = ?1 ORDER BY id DESC LIMIT 1";
inline constexpr const char* kResetFailed =
    "UPDATE upload_queue SET status = 'pending', attempts = 0, failure_reason = NULL, next_retry_at = NULL, "
    "updated_at = datetime('now') WHERE status = 'failed' OR (status = 'pending' AND attempts >= ?1)";
inline constexpr const char* kUpdateUnavailable =
    "UPDATE upload_queue SET status = 'unavailable', attempts = ?2, failure_reason = ?3, next_retry_at = NULL, "
    "primary_file = ?4, secondary_file = ?5, updated_at = datetime('now') WHERE session_name = ?1";
inline constexpr const char* kInsertUnavailable =
    "INSERT INTO upload_queue (sim_id, session_name, primary_file, secondary_file, detected_at, status, attempts, "
    "failure_reason) VALUES (?1, ?2, ?3, ?4, ?5, 'unavailable', ?6, ?7)";
inline constexpr const char* kUpdateCompleted =
    "UPDATE upload_queue SET status = 'completed', failure_reason = NULL, next_retry_at = NULL, primary_file = ?2, "
    "secondary_file = ?3, updated_at = datetime('now') WHERE session_name = ?1";
inline constexpr const char* kInsertCompleted =
    "INSERT INTO upload_queue (sim_id, session_name, primary_file, secondary_file, detected_at, status) "
    "VALUES (?1, ?2, ?3, ?4, ?5, 'completed')";
inline constexpr const char* kUpdateRetry =
    "UPDATE upload_queue SET attempts = ?2, status = ?3, failure_reason = ?4, "
    "next_retry_at = datetime('now', printf('+%d seconds', ?5)), updated_at = datetime('now') WHERE session_name = ?1";
inline constexpr const char* kInsertRetry =
    "INSERT INTO upload_queue (sim_id, session_name, primary_file, secondary_file, detected_at, status, attempts, "
    "failure_reason, next_retry_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now', printf('+%d seconds', "
    "?9)))";
inline constexpr const char* kHasLiveRow =
    "SELECT 1 FROM upload_queue WHERE session_name = ?1 AND status IN ('pending', 'completed', 'unavailable') LIMIT 1";
inline constexpr const char* kHasAnyRow = "SELECT 1 FROM upload_queue WHERE session_name = ?1 LIMIT 1";
inline constexpr const char* kInsertOffline =
    "INSERT INTO upload_queue (sim_id, session_name, primary_file, secondary_file, detected_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
inline constexpr const char* kDueRows =
    "SELECT sim_id, session_name, primary_file, secondary_file, detected_at FROM upload_queue "
    "WHERE " KV_QUEUE_ROW_IS_DUE("?1") " ORDER BY created_at ASC LIMIT 10";
// Which of up to ten sessions (?2 to ?11; NULL in a place left empty) have a due pending row now,
// for a pending pass that holds their claims: one look-up for the whole batch.
inline constexpr int kDueSessionsPlaces = 10;
inline constexpr const char* kDueSessions =
    "SELECT DISTINCT session_name FROM upload_queue "
    "WHERE session_name IN (?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) AND " KV_QUEUE_ROW_IS_DUE("?1");
inline constexpr const char* kHistory =
    "SELECT sim_id, session_name, CASE WHEN status = 'pending' AND attempts >= ?1 THEN 'failed' ELSE status END, "
    "attempts, failure_reason, created_at FROM upload_queue ORDER BY created_at DESC LIMIT ?2";

}  // namespace kv::queue_sql
