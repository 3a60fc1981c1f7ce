#include "queue/queue_connection.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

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

// Takes the statement from the cache and binds it in one go; an error when either fails.
template <class... V>
Result<Statement> prepared(sql::StatementCache& cache, sqlite3* db, const char* text, const V&... values) {
  auto st = cache.lend(text);
  if (!st) return fail(st.error());
  int index = 1;
  bool bound = (st->bind(index++, values) && ...);
  if (!bound) return fail(sql::last_error(db));
  return st;
}

// Runs a write; the rows it changed, or an error.
template <class... V>
Result<int64_t> execute(sql::StatementCache& cache, sqlite3* db, const char* text, const V&... values) {
  auto st = prepared(cache, db, text, values...);
  if (!st) return fail(st.error());
  return st->run();
}

bool changed_rows(const Result<int64_t>& r) { return r.has_value() && *r > 0; }

uint32_t clamp_u32(int64_t v) { return v < 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX)); }

// A UTC time `ahead` from now in SQLite's datetime() form ("YYYY-MM-DD HH:MM:SS"). Read from the
// same clock as SQLite's 'now': time() is the kernel's coarse clock, which can still show the
// last second for a few milliseconds after datetime('now') has passed to the next.
std::string sqlite_time(std::chrono::seconds ahead) {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) +
                        static_cast<std::time_t>(ahead.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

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

QueueConnection::QueueConnection(sqlite3* db) : db_(db), cache_(std::make_unique<sql::StatementCache>(db)) {}

QueueConnection::~QueueConnection() {
  cache_.reset();  // every statement finalized, so the close is not refused
  sqlite3_close(db_);
}

bool QueueConnection::begin_batch() {
  if (in_batch_) return true;
  // IMMEDIATE takes the write lock now, under the busy timeout, so no later statement of the
  // batch meets a lock it cannot wait for.
  in_batch_ = exec(db_, "BEGIN IMMEDIATE");
  return in_batch_;
}

bool QueueConnection::commit_batch() {
  if (!in_batch_) return true;
  in_batch_ = false;
  if (exec(db_, "COMMIT")) {
    for (auto& [level, text] : batch_lines_) log::write(level, kQueueTarget, text);
    batch_lines_.clear();
    return true;
  }
  if (!sqlite3_get_autocommit(db_)) (void)exec(db_, "ROLLBACK");
  batch_lines_.clear();
  forget_count();
  return false;
}

void QueueConnection::note(log::Level level, std::string text) {
  if (in_batch_) batch_lines_.emplace_back(level, std::move(text));
  else log::write(level, kQueueTarget, text);
}

int64_t QueueConnection::data_version() {
  auto st = cache_->lend(kDataVersion);
  if (!st) return -1;
  auto row = st->step();
  if (!row || !*row) return -1;
  return st->integer(0).value_or(-1);
}

bool QueueConnection::count_is_current() {
  if (!due_count_) return false;
  const int64_t version = data_version();
  if (version < 0 || version != data_version_) return false;
  return !recount_at_ || sqlite_time(std::chrono::seconds(0)) < *recount_at_;
}

std::optional<int64_t> QueueConnection::recount() {
  due_count_.reset();
  recount_at_.reset();
  const int64_t version = data_version();
  auto st = prepared(*cache_, db_, kPendingCount, kMaxAttempts);
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto n = st->integer(0);
  if (!n) return std::nullopt;
  // Kept only when it is known when it must be taken again.
  auto ahead = prepared(*cache_, db_, kNextRetryAhead, kMaxAttempts);
  if (!ahead || version < 0) return n;
  auto ahead_row = ahead->step();
  if (!ahead_row || !*ahead_row) return n;
  auto next = ahead->text_or_null(0);
  if (!next) return n;
  recount_at_ = *next;
  data_version_ = version;
  due_count_ = n;
  return n;
}

std::optional<int64_t> QueueConnection::due_rows_of(const std::string& session_name) {
  if (!due_count_) return std::nullopt;
  auto st = prepared(*cache_, db_, kSessionDueCount, session_name, kMaxAttempts);
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->integer(0);
}

void QueueConnection::count_leaving(std::optional<int64_t> due_before) {
  if (!due_count_) return;
  if (!due_before) return forget_count();
  *due_count_ = std::max<int64_t>(0, *due_count_ - *due_before);
}

void QueueConnection::set_sync(Sync sync) {
  if (!wal_ || sync == sync_ || !sqlite3_get_autocommit(db_)) return;
  if (execute(*cache_, db_, sync == Sync::lazily ? kSyncLazily : kSyncAtCommit)) sync_ = sync;
}

Status QueueConnection::initialize_schema() {
  constexpr const char* kSchemaFailed = "Failed to initialize upload queue schema";
  // WAL: a commit appends to the log instead of creating, syncing and deleting a journal. A file
  // that cannot take it (a folder without shared memory) keeps its rollback journal; a damaged one
  // fails here, so that it is set aside.
  {
    auto mode = Statement::prepare(db_, kJournalModeWal);
    auto row = mode ? mode->step() : Result<bool>(fail(mode.error()));
    if (!row) {
      const int code = sqlite3_errcode(db_) & 0xff;
      if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return fail(Error(row.error()).context(kSchemaFailed));
    } else if (*row) {
      wal_ = mode->text(0) == std::optional<std::string>("wal");
    }
  }
  char* message = nullptr;
  if (sqlite3_exec(db_, kSchemaBatch, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string cause = message ? message : sql::last_error(db_);
    sqlite3_free(message);
    return fail(Error(cause).context(kSchemaFailed));
  }
  // Only the expected failure of an ALTER is ignored: any other leaves a half-migrated table in
  // which every later read would answer "nothing found".
  for (const char* alter : kAddColumnMigrations) {
    auto r = execute(*cache_, db_, alter);
    if (!r && r.error().outer().rfind("duplicate column name", 0) != 0)
      return fail(Error(r.error()).context(kSchemaFailed));
  }
  auto r = execute(*cache_, db_, kFailExhaustedMigration);
  if (!r) return fail(Error(r.error()).context(kSchemaFailed));
  return ok();
}

bool QueueConnection::session_has_row(const char* sql_text, const std::string& session_name) {
  auto st = prepared(*cache_, db_, sql_text, session_name);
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
  if (count_is_current()) return clamp_u32(*due_count_);
  auto n = recount();
  return n ? clamp_u32(*n) : 0;
}

uint32_t QueueConnection::get_attempts(const std::string& session_name) {
  auto st = prepared(*cache_, db_, kGetAttempts, session_name);
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  return st->u32(0).value_or(0);
}

uint32_t QueueConnection::reset_failed_uploads() {
  auto r = execute(*cache_, db_, kResetFailed, kMaxAttempts);
  if (!r || *r > 0) forget_count();
  return r ? clamp_u32(*r) : 0;
}

void QueueConnection::mark_unavailable(const SessionBundle& bundle, const std::string& given_reason) {
  // The service's texts come as it sends them; the rows hold UTF-8 only (the pages read them as JSON).
  const std::string reason = repair_utf8(given_reason);
  BundleRow row = bundle_row(bundle);
  const auto due_before = due_rows_of(row.session_name);
  auto updated = execute(*cache_, db_, kUpdateUnavailable, row.session_name, kMaxAttempts, reason, row.primary_file,
                         row.secondary_file);
  if (!changed_rows(updated)) {
    (void)execute(*cache_, db_, kInsertUnavailable, row.sim_id, row.session_name, row.primary_file, row.secondary_file,
                  row.detected_at, kMaxAttempts, reason);
  }
  // Every row of the session is unavailable now, or (after a failed update) none was touched.
  if (updated) count_leaving(due_before);
  note(log::Level::Warn, fmt::format("Upload unavailable (no retry): {} — {}", bundle.session_name, reason));
}

void QueueConnection::mark_completed(const SessionBundle& bundle) {
  BundleRow row = bundle_row(bundle);
  const auto due_before = due_rows_of(row.session_name);
  auto updated = execute(*cache_, db_, kUpdateCompleted, row.session_name, row.primary_file, row.secondary_file);
  if (!changed_rows(updated)) {
    (void)execute(*cache_, db_, kInsertCompleted, row.sim_id, row.session_name, row.primary_file, row.secondary_file,
                  row.detected_at);
  }
  if (updated) count_leaving(due_before);
}

void QueueConnection::schedule_retry(const SessionBundle& bundle, const std::string& given_error) {
  const std::string error = repair_utf8(given_error);
  BundleRow row = bundle_row(bundle);
  uint32_t previous = get_attempts(bundle.session_name);
  // Saturates instead of wrapping back to 0 at the top of the range.
  uint32_t n = previous == UINT32_MAX ? previous : previous + 1;
  int64_t backoff = retry_backoff_seconds(n);
  std::string status = n >= MAX_UPLOAD_ATTEMPTS ? "failed" : "pending";
  int64_t attempts = n;
  const auto due_before = due_rows_of(row.session_name);
  auto updated = execute(*cache_, db_, kUpdateRetry, row.session_name, attempts, status, error, backoff);
  bool written = changed_rows(updated);
  if (!written) {
    written = execute(*cache_, db_, kInsertRetry, row.sim_id, row.session_name, row.primary_file, row.secondary_file,
                      row.detected_at, status, attempts, error, backoff)
                  .has_value();
  }
  // The session's rows are due again once the back-off has passed: the count is taken anew then
  // (a second early, as this clock and SQLite's may fall on either side of a second).
  if (updated) count_leaving(due_before);
  const std::string due_again = sqlite_time(std::chrono::seconds(backoff - 1));
  if (written && n < MAX_UPLOAD_ATTEMPTS && (!recount_at_ || due_again < *recount_at_)) recount_at_ = due_again;
  if (n >= MAX_UPLOAD_ATTEMPTS)
    note(log::Level::Warn, fmt::format("Upload abandoned after {} attempts: {} — {}", n, bundle.session_name, error));
}

void QueueConnection::insert_offline_row(const SessionBundle& bundle) {
  if (session_has_row(kHasLiveRow, bundle.session_name)) return;
  insert_pending_row(bundle);
}

// Any row of the session already keeps it across a crash; a failed row must keep its attempts,
// which a new row with 0 attempts would reset for get_attempts.
void QueueConnection::insert_handover_row(const SessionBundle& bundle) {
  if (session_has_row(kHasAnyRow, bundle.session_name)) return;
  insert_pending_row(bundle);
}

void QueueConnection::insert_pending_row(const SessionBundle& bundle) {
  BundleRow row = bundle_row(bundle);
  auto inserted = execute(*cache_, db_, kInsertOffline, row.sim_id, row.session_name, row.primary_file,
                          row.secondary_file, row.detected_at);
  if (inserted) {
    if (due_count_) ++*due_count_;  // a new pending row with no attempts and no retry time is due
    note(log::Level::Info, fmt::format("Bundle queued for retry: {}", bundle.session_name));
  } else {
    note(log::Level::Error, fmt::format("Failed to enqueue bundle: {}", inserted.error().outer()));
  }
}

std::vector<PendingRow> QueueConnection::fetch_due_pending_rows() {
  std::vector<PendingRow> rows;
  auto st = cache_->lend(kDueRows);
  if (!st) {
    note(log::Level::Error, fmt::format("Failed to query queue: {}", st.error().outer()));
    return rows;
  }
  if (!st->bind(1, kMaxAttempts)) {
    note(log::Level::Error, fmt::format("Failed to map queue rows: {}", sql::last_error(db_)));
    return rows;
  }
  for (;;) {
    auto has_row = st->step();
    if (!has_row) {
      note(log::Level::Error, fmt::format("Failed to map queue rows: {}", has_row.error().outer()));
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
    rows.push_back({std::move(*sim_id), std::move(*session_name), std::move(*primary_file), std::move(*secondary_file),
                    std::move(*detected_at)});
  }
  return rows;
}

std::vector<UploadHistoryEntry> QueueConnection::upload_history(uint32_t limit) {
  std::vector<UploadHistoryEntry> entries;
  auto st = prepared(*cache_, db_, kHistory, kMaxAttempts, static_cast<int64_t>(limit));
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
