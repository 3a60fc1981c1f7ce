#include "queue/queue_connection.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <unordered_set>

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

// Adds to `found` the names among session_names[from, from + kDueSessionsPlaces) that have a due
// pending row.
Status find_due_sessions(sql::StatementCache& cache, sqlite3* db, const std::vector<std::string>& session_names,
                         size_t from, std::unordered_set<std::string>& found) {
  auto st = cache.lend(kDueSessions);
  if (!st) return fail(st.error());
  bool bound = st->bind(1, kMaxAttempts);
  for (int place = 0; bound && place < kDueSessionsPlaces; ++place) {
    const size_t at = from + static_cast<size_t>(place);
    bound = st->bind(place + 2, at < session_names.size() ? std::optional(session_names[at]) : std::nullopt);
  }
  if (!bound) return fail(sql::last_error(db));
  for (;;) {
    auto has_row = st->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return ok();
    if (auto name = st->text(0)) found.insert(std::move(*name));
  }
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
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kQueueBusyTimeoutMs);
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
  batch_broken_ = false;
  kept_at_batch_ = kept_.size();
  return in_batch_;
}

bool QueueConnection::begin_without_waiting() {
  if (!wal_ || in_batch_) return false;
  sqlite3_busy_timeout(db_, 0);
  not_waiting_ = true;
  if (begin_batch()) return true;
  end_without_waiting();
  return false;
}

void QueueConnection::end_without_waiting() {
  if (std::exchange(not_waiting_, false)) sqlite3_busy_timeout(db_, kQueueBusyTimeoutMs);
}

bool QueueConnection::commit_batch() {
  if (!in_batch_) return true;
  if (!batch_broken_ && exec(db_, "COMMIT")) {
    in_batch_ = false;
    for (auto& [level, text] : batch_lines_) log::write(level, kQueueTarget, text);
    batch_lines_.clear();
    wrote_ = true;
    return true;
  }
  abandon_batch();
  return false;
}

void QueueConnection::abandon_batch() {
  in_batch_ = false;
  batch_broken_ = false;
  if (!sqlite3_get_autocommit(db_)) (void)exec(db_, "ROLLBACK");
  batch_lines_.clear();
  forget_count();
  nothing_to_reset_.reset();  // a reset rolled back with the batch may have left rows to reset
  // Writes kept during the batch are kept again when their operations run on their own.
  if (kept_.size() > kept_at_batch_) {
    kept_.resize(kept_at_batch_);
    rebuild_kept_index();
  }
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
  if (auto kept = kept_settlement(session_name)) return *kept == UploadQueue::Settled::completed;
  return session_has_row(kIsCompleted, session_name);
}

bool QueueConnection::is_session_unavailable(const std::string& session_name) {
  if (auto kept = kept_settlement(session_name)) return *kept == UploadQueue::Settled::unavailable;
  return session_has_row(kIsUnavailable, session_name);
}

uint32_t QueueConnection::pending_upload_count() {
  std::optional<int64_t> n = count_is_current() ? due_count_ : recount();
  if (!n) return 0;
  // Rows whose session has a kept mark are not due any more once it is written.
  int64_t held = 0;
  for (const auto& [name, kept] : kept_sessions_)
    if (kept.settles) held += due_rows_in_file(name);
  return clamp_u32(*n - held);
}

uint32_t QueueConnection::attempts_in_file(const std::string& session_name) {
  auto st = prepared(*cache_, db_, kGetAttempts, session_name);
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  return st->u32(0).value_or(0);
}

uint32_t QueueConnection::get_attempts(const std::string& session_name) {
  uint32_t attempts = attempts_in_file(session_name);
  if (!kept_sessions_.contains(session_name)) return attempts;
  for (const auto& w : kept_) {
    if (w.bundle.session_name != session_name) continue;
    if (w.kind == QueueWrite::Kind::unavailable) attempts = MAX_UPLOAD_ATTEMPTS;
    else if (w.kind == QueueWrite::Kind::retry && attempts != UINT32_MAX) ++attempts;
  }
  return attempts;
}

int64_t QueueConnection::due_rows_in_file(const std::string& session_name) {
  auto st = prepared(*cache_, db_, kSessionDueCount, session_name, kMaxAttempts);
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  return st->integer(0).value_or(0);
}

uint32_t QueueConnection::reset_failed_uploads() {
  // The pages ask for a reset at every refresh: while no row can match, the statement (which
  // visits every pending row) would change nothing and answer 0, so it is not run.
  const int64_t version = data_version();
  if (nothing_to_reset_ && version >= 0 && version == *nothing_to_reset_) return 0;
  nothing_to_reset_.reset();
  auto r = execute(*cache_, db_, kResetFailed, kMaxAttempts);
  if (!r || *r > 0) forget_count();
  // Every row it matched is pending with no attempts now, so none matches any more.
  if (r && version >= 0) nothing_to_reset_ = version;
  return r ? clamp_u32(*r) : 0;
}

void QueueConnection::mark_unavailable(const SessionBundle& bundle, const std::string& given_reason) {
  // The service's texts come as it sends them; the rows hold UTF-8 only (the pages read them as JSON).
  const std::string reason = repair_utf8(given_reason);
  note(log::Level::Warn, fmt::format("Upload unavailable (no retry): {} — {}", bundle.session_name, reason));
  write({QueueWrite::Kind::unavailable, bundle, reason});
}

void QueueConnection::mark_completed(const SessionBundle& bundle) { write({QueueWrite::Kind::completed, bundle, {}}); }

void QueueConnection::schedule_retry(const SessionBundle& bundle, const std::string& given_error) {
  const std::string error = repair_utf8(given_error);
  // Counted as the file will hold it once the kept writes before it are stored.
  const uint32_t previous = get_attempts(bundle.session_name);
  const uint32_t n = previous == UINT32_MAX ? previous : previous + 1;
  if (n >= MAX_UPLOAD_ATTEMPTS)
    note(log::Level::Warn, fmt::format("Upload abandoned after {} attempts: {} — {}", n, bundle.session_name, error));
  write({QueueWrite::Kind::retry, bundle, error});
}

void QueueConnection::insert_offline_row(const SessionBundle& bundle) {
  write({QueueWrite::Kind::offline, bundle, {}});
}

void QueueConnection::insert_handover_row(const SessionBundle& bundle) {
  write({QueueWrite::Kind::handover, bundle, {}});
}

UploadQueue::Settled QueueConnection::session_settled(const std::string& session_name) {
  if (is_session_completed(session_name)) return UploadQueue::Settled::completed;
  if (is_session_unavailable(session_name)) return UploadQueue::Settled::unavailable;
  return UploadQueue::Settled::no;
}

UploadQueue::Settled QueueConnection::record_handover_unless_settled(const SessionBundle& bundle) {
  const auto settled = session_settled(bundle.session_name);
  if (settled == UploadQueue::Settled::no) insert_handover_row(bundle);
  return settled;
}

void QueueConnection::write(QueueWrite w) {
  if (!replaying_ && kept_sessions_.contains(w.bundle.session_name)) return keep(std::move(w));
  if (apply(w) == Applied::done) {
    if (!in_batch_) wrote_ = true;
    return;
  }
  // Inside a batch the refusal may have rolled the whole transaction back: the batch is run again
  // one operation at a time, and this write is kept then.
  if (in_batch_) {
    batch_broken_ = true;
    return;
  }
  keep(std::move(w));
}

QueueConnection::Applied QueueConnection::apply(const QueueWrite& w) {
  switch (w.kind) {
    case QueueWrite::Kind::unavailable: return apply_unavailable(w.bundle, w.text);
    case QueueWrite::Kind::completed: return apply_completed(w.bundle);
    case QueueWrite::Kind::retry: return apply_retry(w.bundle, w.text);
    case QueueWrite::Kind::offline: return apply_insert(w.bundle, kHasLiveRow);
    // Any row of the session already keeps it across a crash; a failed row must keep its
    // attempts, which a new row with 0 attempts would reset for get_attempts.
    case QueueWrite::Kind::handover: return apply_insert(w.bundle, kHasAnyRow);
  }
  return Applied::done;
}

bool QueueConnection::refused_for_now() {
  const int code = sqlite3_errcode(db_) & 0xff;
  switch (code) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_NOMEM:
      refusal_code_ = code;
      refusal_text_ = sql::last_error(db_);
      return true;
    default: return false;
  }
}

// A refused UPDATE stored nothing, so nothing is inserted in its place: the whole write is kept.
QueueConnection::Applied QueueConnection::apply_unavailable(const SessionBundle& bundle, const std::string& reason) {
  BundleRow row = bundle_row(bundle);
  const auto due_before = due_rows_of(row.session_name);
  auto updated = execute(*cache_, db_, kUpdateUnavailable, row.session_name, kMaxAttempts, reason, row.primary_file,
                         row.secondary_file);
  if (!updated && refused_for_now()) return Applied::later;
  if (!changed_rows(updated)) {
    auto inserted = execute(*cache_, db_, kInsertUnavailable, row.sim_id, row.session_name, row.primary_file,
                            row.secondary_file, row.detected_at, kMaxAttempts, reason);
    if (!inserted && refused_for_now()) return Applied::later;
  }
  // Every row of the session is unavailable now, or (after a failed update) none was touched.
  if (updated) count_leaving(due_before);
  return Applied::done;
}

QueueConnection::Applied QueueConnection::apply_completed(const SessionBundle& bundle) {
  BundleRow row = bundle_row(bundle);
  const auto due_before = due_rows_of(row.session_name);
  auto updated = execute(*cache_, db_, kUpdateCompleted, row.session_name, row.primary_file, row.secondary_file);
  if (!updated && refused_for_now()) return Applied::later;
  if (!changed_rows(updated)) {
    auto inserted = execute(*cache_, db_, kInsertCompleted, row.sim_id, row.session_name, row.primary_file,
                            row.secondary_file, row.detected_at);
    if (!inserted && refused_for_now()) return Applied::later;
  }
  if (updated) count_leaving(due_before);
  return Applied::done;
}

QueueConnection::Applied QueueConnection::apply_retry(const SessionBundle& bundle, const std::string& error) {
  BundleRow row = bundle_row(bundle);
  uint32_t previous = attempts_in_file(bundle.session_name);
  // Saturates instead of wrapping back to 0 at the top of the range.
  uint32_t n = previous == UINT32_MAX ? previous : previous + 1;
  int64_t backoff = retry_backoff_seconds(n);
  std::string status = n >= MAX_UPLOAD_ATTEMPTS ? "failed" : "pending";
  if (n >= MAX_UPLOAD_ATTEMPTS) nothing_to_reset_.reset();  // the session's rows become failed
  int64_t attempts = n;
  const auto due_before = due_rows_of(row.session_name);
  auto updated = execute(*cache_, db_, kUpdateRetry, row.session_name, attempts, status, error, backoff);
  if (!updated && refused_for_now()) return Applied::later;
  bool written = changed_rows(updated);
  if (!written) {
    auto inserted = execute(*cache_, db_, kInsertRetry, row.sim_id, row.session_name, row.primary_file,
                            row.secondary_file, row.detected_at, status, attempts, error, backoff);
    if (!inserted && refused_for_now()) return Applied::later;
    written = inserted.has_value();
  }
  // The session's rows are due again once the back-off has passed: the count is taken anew then
  // (a second early, as this clock and SQLite's may fall on either side of a second).
  if (updated) count_leaving(due_before);
  const std::string due_again = sqlite_time(std::chrono::seconds(backoff - 1));
  if (written && n < MAX_UPLOAD_ATTEMPTS && (!recount_at_ || due_again < *recount_at_)) recount_at_ = due_again;
  return Applied::done;
}

QueueConnection::Applied QueueConnection::apply_insert(const SessionBundle& bundle, const char* has_row_sql) {
  if (session_has_row(has_row_sql, bundle.session_name)) return Applied::done;
  BundleRow row = bundle_row(bundle);
  auto inserted = execute(*cache_, db_, kInsertOffline, row.sim_id, row.session_name, row.primary_file,
                          row.secondary_file, row.detected_at);
  if (inserted) {
    if (due_count_) ++*due_count_;  // a new pending row with no attempts and no retry time is due
    note(log::Level::Info, fmt::format("Bundle queued for retry: {}", bundle.session_name));
    return Applied::done;
  }
  const bool later = refused_for_now();
  // A kept write tried again fails quietly: its first refusal has been logged.
  if (!replaying_) note(log::Level::Error, fmt::format("Failed to enqueue bundle: {}", inserted.error().outer()));
  return later ? Applied::later : Applied::done;
}

void QueueConnection::keep(QueueWrite w) {
  const bool first = kept_.empty();
  index_kept(w);
  kept_.push_back(std::move(w));
  if (!first) return;
  note(log::Level::Warn,
       fmt::format("Upload queue write failed ({}); the change is kept and written when the queue can take it",
                   refusal_text_));
  if (refusal_code_ == SQLITE_FULL && !kept_for_full_) {
    kept_for_full_ = true;
    if (on_disk_full_) on_disk_full_(true);
  }
}

void QueueConnection::index_kept(const QueueWrite& w) {
  KeptSession& kept = kept_sessions_[w.bundle.session_name];
  ++kept.writes;
  switch (w.kind) {
    case QueueWrite::Kind::completed: kept.settles = UploadQueue::Settled::completed; break;
    case QueueWrite::Kind::unavailable: kept.settles = UploadQueue::Settled::unavailable; break;
    case QueueWrite::Kind::retry: kept.settles = UploadQueue::Settled::no; break;
    case QueueWrite::Kind::offline:
    case QueueWrite::Kind::handover: break;
  }
}

void QueueConnection::rebuild_kept_index() {
  kept_sessions_.clear();
  for (const auto& w : kept_) index_kept(w);
}

std::optional<UploadQueue::Settled> QueueConnection::kept_settlement(const std::string& session_name) const {
  auto it = kept_sessions_.find(session_name);
  if (it == kept_sessions_.end()) return std::nullopt;
  return it->second.settles;
}

bool QueueConnection::write_kept() {
  if (kept_.empty() || in_batch_) return kept_.empty();
  const size_t kept_before = kept_.size();
  // Some of them may be the only memory of a session: each is on disk when it counts as written.
  set_sync(Sync::at_commit);
  replaying_ = true;
  while (!kept_.empty()) {
    if (!begin_batch()) break;
    if (apply(kept_.front()) != Applied::done) {
      abandon_batch();
      break;
    }
    if (!commit_batch()) break;
    // Written: the lookups ask the file about its session once none of its writes is kept.
    const std::string name = kept_.front().bundle.session_name;
    kept_.pop_front();
    auto it = kept_sessions_.find(name);
    if (it != kept_sessions_.end() && --it->second.writes == 0) kept_sessions_.erase(it);
  }
  replaying_ = false;
  if (!kept_.empty()) return false;
  note(log::Level::Info, fmt::format("Upload queue caught up: {} kept change(s) written", kept_before));
  if (std::exchange(kept_for_full_, false) && on_disk_full_) on_disk_full_(false);
  return true;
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
    // A session with a kept mark is on its way to another state: not due now.
    if (kept_settlement(*session_name)) continue;
    rows.push_back({std::move(*sim_id), std::move(*session_name), std::move(*primary_file), std::move(*secondary_file),
                    std::move(*detected_at)});
  }
  return rows;
}

std::vector<bool> QueueConnection::sessions_due(const std::vector<std::string>& session_names) {
  std::unordered_set<std::string> found;
  // A pending pass asks about at most ten names: one statement; a longer list takes one per ten.
  for (size_t from = 0; from < session_names.size(); from += kDueSessionsPlaces) {
    if (Status s = find_due_sessions(*cache_, db_, session_names, from, found); !s) {
      note(log::Level::Error, fmt::format("Failed to query queue: {}", s.error().outer()));
      return std::vector<bool>(session_names.size(), false);
    }
  }
  std::vector<bool> due(session_names.size(), false);
  // A session with a kept mark is on its way to another state: not due now.
  for (size_t i = 0; i < session_names.size(); ++i)
    due[i] = found.contains(session_names[i]) && !kept_settlement(session_names[i]);
  return due;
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
