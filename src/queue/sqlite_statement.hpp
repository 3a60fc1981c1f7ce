#pragma once
// A thin RAII layer over SQLite's C API: one prepared statement, its numbered parameters and the
// typed reads of a row. A statement is prepared for one call and finalized when it ends, or lent
// by a connection's StatementCache and handed back (reset, parameters cleared) when it ends.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/result.hpp"

namespace kv::sql {

// SQLite's text for the connection's last error.
std::string last_error(sqlite3* db);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Each bind answers false (with the connection's error set) when SQLite refuses it.
  bool bind(int index, std::string_view text);
  bool bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  bool bind(int index, int64_t value);
  bool bind(int index, const std::optional<std::string>& text);  // NULL when none

  // One step: true with a row, false when done; an error otherwise.
  Result<bool> step();
  // Runs a statement that returns no rows; the number of rows it changed.
  Result<int64_t> run();

  // Typed reads of the current row; none when the column has another storage type.
  std::optional<std::string> text(int column) const;
  // Text or NULL: the outer none means the column is neither.
  std::optional<std::optional<std::string>> text_or_null(int column) const;
  std::optional<int64_t> integer(int column) const;
  // An integer from 0 to 4294967295.
  std::optional<uint32_t> u32(int column) const;

 private:
  friend class StatementCache;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* lent = nullptr) : db_(db), stmt_(stmt), lent_(lent) {}
  void release();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* lent_ = nullptr;  // the cache's mark while the statement is lent out
};

// The statements of one connection, each prepared once and kept until the cache goes (which must
// be before the connection closes). A text is known by its address: the program's constant
// statement texts. A text whose statement is lent out already is prepared for the one call.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  Result<Statement> lend(const char* sql);

 private:
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };
  sqlite3* db_;
  std::unordered_map<const char*, Entry> entries_;
};

}  // namespace kv::sql
