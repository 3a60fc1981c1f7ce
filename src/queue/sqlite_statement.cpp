/*
 * Wraps SQLite prepared statements. prepare makes a statement owned for one use and finalized when
 * it ends. StatementCache::lend hands out its kept statement together with a pointer to its lent
 * mark, so release resets it, clears its bindings and drops the mark instead of finalizing it.
 * Binds and reads report a refusal or another storage type as false or none, never by throwing.
 */
#include "queue/sqlite_statement.hpp"

#include <limits>
#include <utility>

namespace kv::sql {

// A null handle, or an error text SQLite cannot give, both answer "out of memory".
std::string last_error(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? msg : "out of memory";
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(last_error(db));
  }
  return Statement(db, stmt);
}

// The moved-from statement keeps db_ but holds no statement, so its release does nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), lent_(std::exchange(other.lent_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement this one held is handed back or finalized before it takes the other's.
    release();
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (lent_) {
    // Reset at once: a statement left mid-way would keep its read transaction open.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  lent_ = nullptr;
}

StatementCache::~StatementCache() {
  for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
}

Result<Statement> StatementCache::lend(const char* sql) {
  // Keyed by address: two equal texts at different addresses get separate entries.
  auto [it, added] = entries_.try_emplace(sql);
  Entry& entry = it->second;
  if (added) {
    int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &entry.stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(entry.stmt);
      // Erased so that the next lend of this text tries to prepare again instead of finding no
      // statement.
      entries_.erase(it);
      return fail(last_error(db_));
    }
  } else if (entry.lent) {
    // A nested use gets its own statement, which leaves the lent one's bindings and position
    // untouched.
    return Statement::prepare(db_, sql);
  }
  entry.lent = true;
  return Statement(db_, entry.stmt, &entry.lent);
}

bool Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::bind(int index, int64_t value) { return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK; }

bool Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return sqlite3_bind_null(stmt_, index) == SQLITE_OK;
  return bind(index, std::string_view(*text));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(last_error(db_));
}

Result<int64_t> Statement::run() {
  auto r = step();
  if (!r) return fail(r.error());
  return static_cast<int64_t>(sqlite3_changes64(db_));
}

std::optional<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  int n = sqlite3_column_bytes(stmt_, column);
  // The bytes are read after the text pointer, as SQLite requires. An empty text may come back as
  // a null pointer; with n at 0 it reads as "".
  return std::string(p ? p : "", static_cast<size_t>(n));
}

std::optional<std::optional<std::string>> Statement::text_or_null(int column) const {
  // A NULL column answers a present outer value holding none; an integer column answers the outer
  // none.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto t = text(column);
  if (!t) return std::nullopt;
  return std::optional<std::string>(std::move(*t));
}

std::optional<int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

std::optional<uint32_t> Statement::u32(int column) const {
  auto v = integer(column);
  // For example, -1, 4294967296 or a REAL column all answer none.
  if (!v || *v < 0 || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

}  // namespace kv::sql
