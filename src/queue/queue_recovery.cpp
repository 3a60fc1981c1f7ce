#include "queue/queue_recovery.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <string_view>

#include "platform/file_names.hpp"
#include "queue/bundle_row.hpp"
#include "queue/queue_connection.hpp"
#include "queue/queue_statements.hpp"
#include "support/utf8.hpp"

namespace kv {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOpenFailed = "Failed to open upload queue database";
// The columns of the table as the schema makes it; an older file may lack some of them.
constexpr std::array<std::string_view, 12> kColumns = {
    "id",     "sim_id",   "session_name",   "primary_file",  "secondary_file", "detected_at",
    "status", "attempts", "failure_reason", "next_retry_at", "created_at",     "updated_at"};
// Companions of a database file that belong with it wherever it goes.
constexpr std::array<std::string_view, 3> kCompanions = {"-journal", "-wal", "-shm"};

// A prepared statement that finalizes itself.
class Prepared {
 public:
  Prepared(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr); }
  ~Prepared() { sqlite3_finalize(st_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  sqlite3_stmt* get() const { return st_; }
  explicit operator bool() const { return st_ != nullptr; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

fs::path free_aside_name(const fs::path& file, UtcTime now) {
  const std::string base = file.string() + ".damaged-" + format_compact_utc(now);
  for (unsigned n = 1;; ++n) {
    fs::path candidate = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

Status move_aside(const fs::path& file, const fs::path& aside) {
  std::error_code ec;
  fs::rename(file, aside, ec);
  if (ec)
    return fail(Error("cannot move the damaged queue to " + aside.string() + ": " + ec.message()).context(kOpenFailed));
  for (auto suffix : kCompanions) {
    fs::path from = file.string() + std::string(suffix);
    if (fs::exists(fs::symlink_status(from, ec))) fs::rename(from, aside.string() + std::string(suffix), ec);
  }
  return ok();
}

// Copies the rows of the old file that SQLite can read, in id order, skipping what it cannot.
class RowCopier {
 public:
  RowCopier(sqlite3* old_db, sqlite3* fresh) : old_(old_db), fresh_(fresh) {}

  size_t run() {
    if (!find_columns()) return 0;
    const std::string list = joined(", ", [](std::string_view c) { return std::string(c); });
    select_ = "SELECT " + list + " FROM upload_queue WHERE id >= ?1 ORDER BY id";
    Prepared insert(fresh_, "INSERT OR IGNORE INTO upload_queue (" + list + ") VALUES (" +
                                joined(", ", [n = 0](std::string_view) mutable { return "?" + std::to_string(++n); }) +
                                ")");
    if (!insert) return 0;
    sqlite3_exec(fresh_, "BEGIN", nullptr, nullptr, nullptr);
    int64_t from = 0;
    while (!copy_from(from, insert.get())) {
      auto next = next_readable_start(from);
      if (!next) break;
      from = *next;
    }
    sqlite3_exec(fresh_, "COMMIT", nullptr, nullptr, nullptr);
    return copied_;
  }

 private:
  bool find_columns() {
    Prepared probe(old_, "SELECT * FROM upload_queue LIMIT 0");
    if (!probe) return false;
    for (int i = 0; i < sqlite3_column_count(probe.get()); ++i) {
      std::string_view name = sqlite3_column_name(probe.get(), i);
      if (std::find(kColumns.begin(), kColumns.end(), name) != kColumns.end()) columns_.emplace_back(name);
    }
    return std::find(columns_.begin(), columns_.end(), "id") != columns_.end();
  }

  template <class F>
  std::string joined(std::string_view sep, F each) const {
    std::string out;
    for (const auto& c : columns_) out += (out.empty() ? "" : std::string(sep)) + each(c);
    return out;
  }

  size_t id_index() const { return std::find(columns_.begin(), columns_.end(), "id") - columns_.begin(); }

  // Copies rows from id `from` on; true when the end was reached, false when a read failed
  // (`from` then names the first id not read).
  bool copy_from(int64_t& from, sqlite3_stmt* insert) {
    Prepared select(old_, select_);
    if (!select) return false;
    sqlite3_bind_int64(select.get(), 1, from);
    for (;;) {
      int rc = sqlite3_step(select.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return false;
      for (size_t i = 0; i < columns_.size(); ++i)
        sqlite3_bind_value(insert, static_cast<int>(i + 1), sqlite3_column_value(select.get(), static_cast<int>(i)));
      if (sqlite3_step(insert) == SQLITE_DONE && sqlite3_changes(fresh_) > 0) ++copied_;
      sqlite3_reset(insert);
      from = sqlite3_column_int64(select.get(), static_cast<int>(id_index())) + 1;
    }
  }

  // Whether a read starting at id `x` gets through its first step.
  bool readable_from(int64_t x) {
    Prepared select(old_, select_);
    if (!select) return false;
    sqlite3_bind_int64(select.get(), 1, x);
    int rc = sqlite3_step(select.get());
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  }

  // Past a damaged stretch that begins at `bad`: steps out in growing strides until a read gets
  // through, then narrows down to the first id from which one does.
  std::optional<int64_t> next_readable_start(int64_t bad) {
    constexpr int64_t kFarthest = int64_t{1} << 40;
    int64_t failing = bad, stride = 1;
    while (stride <= kFarthest && !readable_from(bad + stride)) {
      failing = bad + stride;
      stride *= 2;
    }
    if (stride > kFarthest) return std::nullopt;
    int64_t works = bad + stride;
    while (works - failing > 1) {
      int64_t mid = failing + (works - failing) / 2;
      (readable_from(mid) ? works : failing) = mid;
    }
    return works;
  }

  sqlite3* old_;
  sqlite3* fresh_;
  std::vector<std::string> columns_;
  std::string select_;
  size_t copied_ = 0;
};

size_t copy_readable_rows(const fs::path& aside, sqlite3* fresh) {
  sqlite3* old_db = nullptr;
  // Read-only: the damaged file stays exactly as it was found.
  if (sqlite3_open_v2(aside.c_str(), &old_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(old_db);
    return 0;
  }
  size_t copied = RowCopier(old_db, fresh).run();
  sqlite3_close(old_db);
  return copied;
}

// The session files of the folder: regular files whose name ends in the suffix, by their stem
// (valid UTF-8 only). The atomic writer's temporary files end in ".tmp", so each of these is whole.
struct SessionFile {
  std::string name;
  fs::path path;
  fs::file_time_type written;
};

std::vector<SessionFile> session_files_in(const RequeueFolder& rf) {
  std::error_code ec;
  std::vector<SessionFile> out;
  for (auto& entry : platform::list_folder_sorted(rf.folder, ec)) {
    // The file name and its stem (the name without its last extension), read in place.
    const std::string_view text = entry.path.native();
    const std::string_view file_name = text.substr(text.rfind('/') + 1);
    if (!entry.regular_file || !file_name.ends_with(rf.suffix)) continue;
    std::string name(file_name.substr(0, file_name.rfind('.')));
    if (!is_valid_utf8(name)) continue;
    out.push_back({std::move(name), std::move(entry.path), entry.last_write_time});
  }
  return out;
}

// Names looked up per statement.
constexpr size_t kLookupChunk = 256;

std::string lookup_sql(size_t n) {
  std::string sql = "SELECT session_name FROM upload_queue WHERE session_name IN (?";
  for (size_t i = 1; i < n; ++i) sql += ",?";
  return sql + ")";
}

// Whether some row (of any status) names each file's session, a chunk of names per statement. A
// chunk whose lookup fails counts as named: nothing is queued twice.
std::vector<bool> named_by_rows(sqlite3* db, const std::vector<SessionFile>& files) {
  std::vector<bool> named(files.size(), true);
  for (size_t start = 0; start < files.size(); start += kLookupChunk) {
    const size_t n = std::min(kLookupChunk, files.size() - start);
    Prepared lookup(db, lookup_sql(n));
    if (!lookup) continue;
    for (size_t i = 0; i < n; ++i)
      sqlite3_bind_text(lookup.get(), static_cast<int>(i + 1), files[start + i].name.c_str(), -1, SQLITE_STATIC);
    std::unordered_set<std::string> found;
    int rc;
    while ((rc = sqlite3_step(lookup.get())) == SQLITE_ROW)
      if (const unsigned char* text = sqlite3_column_text(lookup.get(), 0))
        found.emplace(reinterpret_cast<const char*>(text));
    if (rc != SQLITE_DONE) continue;
    for (size_t i = 0; i < n; ++i) named[start + i] = found.contains(files[start + i].name);
  }
  return named;
}

}  // namespace

size_t queue_unlisted_sessions(sqlite3* db, const RequeueFolder& rf) {
  const auto files = session_files_in(rf);
  const auto named = named_by_rows(db, files);
  if (std::find(named.begin(), named.end(), false) == named.end()) return 0;
  Prepared insert(db, queue_sql::kInsertOffline);
  if (!insert || sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
  size_t queued = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (named[i]) continue;
    const auto written = std::chrono::time_point_cast<UtcTime::duration>(
        std::chrono::file_clock::to_sys(files[i].written));
    BundleRow row = bundle_row(SessionBundle{rf.sim_id, files[i].name, files[i].path, std::nullopt, written});
    sqlite3_reset(insert.get());
    sqlite3_bind_text(insert.get(), 1, row.sim_id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 2, row.session_name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert.get(), 3, row.primary_file.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_null(insert.get(), 4);
    sqlite3_bind_text(insert.get(), 5, row.detected_at.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) == SQLITE_DONE) ++queued;
  }
  // All or none: a start that cannot store them leaves every file for the next start.
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
  }
  return queued;
}

bool reports_damage(sqlite3* db) {
  int code = sqlite3_errcode(db) & 0xff;
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

std::string quick_check(sqlite3* db) {
  Prepared check(db, "PRAGMA quick_check(1)");
  if (!check) return sqlite3_errmsg(db);
  if (sqlite3_step(check.get()) != SQLITE_ROW) return sqlite3_errmsg(db);
  const unsigned char* text = sqlite3_column_text(check.get(), 0);
  return text ? reinterpret_cast<const char*>(text) : "no answer";
}

Result<std::unique_ptr<QueueConnection>> recover_damaged_queue(const fs::path& file, std::string cause, UtcTime now,
                                                               QueueRecovery& report) {
  report = QueueRecovery{file, free_aside_name(file, now), std::move(cause)};
  if (Status moved = move_aside(file, report.aside); !moved) return fail(moved.error());
  auto fresh = QueueConnection::open(file);
  if (!fresh) return fail(fresh.error());
  if (Status schema = (*fresh)->initialize_schema(); !schema) return fail(schema.error());
  report.rows_copied = copy_readable_rows(report.aside, (*fresh)->handle());
  return fresh;
}

}  // namespace kv
