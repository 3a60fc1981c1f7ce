#include "queue/queue_connection.hpp"

#include <algorithm>
#include <cstring>

#include "queue/bundle_row.hpp"
#include "queue/queue_statements.hpp"
#include "queue/sqlite_statement.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace kv {
namespace {

using sql::Statement;
using namespace queue_sql;

constexpr int64_t kMaxAttempts = MAX_UPLOAD_ATTEMPTS;

// Prepares and binds in one go; an error when either fails.
template <class... V>
Result<Statement> prepared(sqlite3* db, const char* text, const V&... values) {
  auto st = Statement::prepare(db, text);
  if (!st) return fail(st.error());
  int index = 1;
  bool bound = (st->bind(index++, values) && ...);
  if (!bound) return fail(sql::last_error(db));
  return st;
}

// Runs a write; the rows it changed, or an error.
template <class... V>
Result<int64_t> execute(sqlite3* db, const char* text, const V&... values) {
  auto st = prepared(db, text, values...);
  if (!st) return fail(st.error());
  return st->run();
}

bool changed_rows(const Result<int64_t>& r) { return r.has_value() && *r > 0; }

uint32_t clamp_u32(int64_t v) {
  return v < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX));
}

}  // namespace

uint32_t retry_backoff_seconds(uint32_t n) {
  uint32_t exponent = std::min<uint32_t>(n, 6);
  return std::min<uint32_t>(60u << exponent, 3600);
}

void to_json(nlohmann::json& j, const UploadHistoryEntry& e) {
  j = nlohmann::json::object();
  j["attempts"] = e.attempts;
  j["created_at"] = e.created_at;
  j["failure_reason"] = e.failure_reason ? nlohmann::json(*e.failure_reason) : nlohmann::json(nullptr);
  j["session_name"] = e.session_name;
  j["sim_id"] = e.sim_id;
  j["status"] = e.status;
}

Result<std::unique_ptr<QueueConnection>> QueueConnection::open(const std::filesystem::path& file) {
  constexpr const char* kOpenFailed = "Failed to open upload queue database";
  const std::string& name = file.native();
  if (name.find('\0') != std::string::npos) return fail(Error("path contains a NUL character").context(kOpenFailed));
  if (!is_valid_utf8(name)) return fail(Error("path is not valid Unicode").context(kOpenFailed));

  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_extended_result_codes(db, 1);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, 5000);
  if (rc != SQLITE_OK) {
    std::string cause = db ? sql::last_error(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(Error(cause).context(kOpenFailed));
  }
  return std::unique_ptr<QueueConnection>(new QueueConnection(db));
}

QueueConnection::~QueueConnection() { sqlite3_close(db_); }

Status QueueConnection::initialize_schema() {
  constexpr const char* kSchemaFailed = "Failed to initialize upload queue schema";
  char* message = nullptr;
  if (sqlite3_exec(db_, kSchemaBatch, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string cause = message ? message : sql::last_error(db_);
    sqlite3_free(message);
    return fail(Error(cause).context(kSchemaFailed));
  }
  // Only the expected failure of an ALTER is ignored: any other leaves a half-migrated table in
  // which every later read would answer "nothing found".
  for (const char* alter : kAddColumnMigrations) {
    auto r = execute(db_, alter);
    if (!r && r.error().outer().rfind("duplicate column name", 0) != 0)
      return fail(Error(r.error()).context(kSchemaFailed));
  }
  auto r = execute(db_, kFailExhaustedMigration);
  if (!r) return fail(Error(r.error()).context(kSchemaFailed));
  return ok();
}

bool QueueConnection::session_has_row(std::string_view sql_text, const std::string& session_name) {
  auto st = prepared(db_, sql_text.data(), session_name);
  if (!st) return false;
  auto row = st->step();
  return row.has_value() && *row;
}

bool QueueConnection::is_session_completed(const std::string& session_name) {
  return session_has_row(kIsCompleted, session_name);
}

bool QueueConnection::is_session_unavailable(const std::string& session_name) {
  return session_has_row(kIsUnavailable, session_name);
}

uint32_t QueueConnection::pending_upload_count() {
  auto st = prepared(db_, kPendingCount, kMaxAttempts);
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  return st->u32(0).value_or(0);
}

uint32_t QueueConnection::get_attempts(const std::string& session_name) {
  auto st = prepared(db_, kGetAttempts, session_name);
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  return st->u32(0).value_or(0);
}

uint32_t QueueConnection::reset_failed_uploads() {
  auto r = execute(db_, kResetFailed, kMaxAttempts);
  return r ? clamp_u32(*r) : 0;
}

void QueueConnection::mark_unavailable(const SessionBundle& bundle, const std::string& reason) {
  BundleRow row = bundle_row(bundle);
  auto updated = execute(db_, kUpdateUnavailable, row.session_name, kMaxAttempts, reason, row.primary_file,
                         row.secondary_file);
  if (!changed_rows(updated)) {
    (void)execute(db_, kInsertUnavailable, row.sim_id, row.session_name, row.primary_file, row.secondary_file,
                  row.detected_at, kMaxAttempts, reason);
  }
  log::warn(kQueueTarget, "Upload unavailable (no retry): {} — {}", bundle.session_name, reason);
}

void QueueConnection::mark_completed(const SessionBundle& bundle) {
  BundleRow row = bundle_row(bundle);
  auto updated = execute(db_, kUpdateCompleted, row.session_name, row.primary_file, row.secondary_file);
  if (!changed_rows(updated)) {
    (void)execute(db_, kInsertCompleted, row.sim_id, row.session_name, row.primary_file, row.secondary_file,
                  row.detected_at);
  }
}

void QueueConnection::schedule_retry(const SessionBundle& bundle, const std::string& error) {
  BundleRow row = bundle_row(bundle);
  uint32_t previous = get_attempts(bundle.session_name);
  // Saturates instead of wrapping back to 0 at the top of the range.
  uint32_t n = previous == UINT32_MAX ? previous : previous + 1;
  int64_t backoff = retry_backoff_seconds(n);
  std::string status = n >= MAX_UPLOAD_ATTEMPTS ? "failed" : "pending";
  int64_t attempts = n;
  auto updated = execute(db_, kUpdateRetry, row.session_name, attempts, status, error, backoff);
  if (!changed_rows(updated)) {
    (void)execute(db_, kInsertRetry, row.sim_id, row.session_name, row.primary_file, row.secondary_file,
                  row.detected_at, status, attempts, error, backoff);
  }
  if (n >= MAX_UPLOAD_ATTEMPTS)
    log::warn(kQueueTarget, "Upload abandoned after {} attempts: {} — {}", n, bundle.session_name, error);
}

void QueueConnection::insert_offline_row(const SessionBundle& bundle) {
  if (session_has_row(kHasLiveRow, bundle.session_name)) return;
  BundleRow row = bundle_row(bundle);
  auto inserted = execute(db_, kInsertOffline, row.sim_id, row.session_name, row.primary_file, row.secondary_file,
                          row.detected_at);
  if (inserted)
    log::info(kQueueTarget, "Bundle queued for retry: {}", bundle.session_name);
  else
    log::error(kQueueTarget, "Failed to enqueue bundle: {}", inserted.error().outer());
}

std::vector<PendingRow> QueueConnection::fetch_due_pending_rows() {
  std::vector<PendingRow> rows;
  auto st = Statement::prepare(db_, kDueRows);
  if (!st) {
    log::error(kQueueTarget, "Failed to query queue: {}", st.error().outer());
    return rows;
  }
  if (!st->bind(1, kMaxAttempts)) {
    log::error(kQueueTarget, "Failed to map queue rows: {}", sql::last_error(db_));
    return rows;
  }
  for (;;) {
    auto has_row = st->step();
    if (!has_row) {
      log::error(kQueueTarget, "Failed to map queue rows: {}", has_row.error().outer());
      rows.clear();
      break;
    }
    if (!*has_row) break;
    auto sim_id = st->text(0);
    auto session_name = st->text(1);
    auto primary_file = st->text(2);
    auto secondary_file = st->text_or_null(3);
    auto detected_at = st->text(4);
    if (!sim_id || !session_name || !primary_file || !secondary_file || !detected_at) continue;
    rows.push_back({std::move(*sim_id), std::move(*session_name), std::move(*primary_file),
                    std::move(*secondary_file), std::move(*detected_at)});
  }
  return rows;
}

std::vector<UploadHistoryEntry> QueueConnection::upload_history(uint32_t limit) {
  std::vector<UploadHistoryEntry> entries;
  auto st = prepared(db_, kHistory, kMaxAttempts, static_cast<int64_t>(limit));
  if (!st) return entries;
  for (;;) {
    auto has_row = st->step();
    if (!has_row || !*has_row) break;
    auto sim_id = st->text(0);
    auto session_name = st->text(1);
    auto status = st->text(2);
    auto attempts = st->u32(3);
    auto failure_reason = st->text_or_null(4);
    auto created_at = st->text(5);
    if (!sim_id || !session_name || !status || !attempts || !failure_reason || !created_at) continue;
    entries.push_back({*attempts, std::move(*created_at), std::move(*failure_reason), std::move(*session_name),
                       std::move(*sim_id), std::move(*status)});
  }
  return entries;
}

}  // namespace kv
