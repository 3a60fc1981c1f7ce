/*
 * Gives queue tests a second SQLite connection that returns every column as optional text, a
 * bundle builder with fixed paths and detection time, and a fixture that opens the queue and then
 * attaches that connection to its file.
 */
#include "queue_test_db.hpp"

#include <stdexcept>

namespace kv::test {

RawDb::RawDb(const std::filesystem::path& file) {
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
  // A locked database is retried for up to two seconds instead of failing at once, because the
  // queue's own connection shares the file.
  sqlite3_busy_timeout(db_, 2000);
}

RawDb::~RawDb() { sqlite3_close(db_); }

void RawDb::exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    // sqlite3_exec may leave msg null, so a placeholder keeps the thrown text readable.
    std::string text = msg ? msg : "?";
    sqlite3_free(msg);
    throw std::runtime_error(text + " in: " + sql);
  }
}

std::vector<Row> RawDb::query(const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
  std::vector<Row> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    Row row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      // A NULL column becomes an empty optional, which is distinct from empty text; other types
      // come back as their text form.
      if (sqlite3_column_type(st, i) == SQLITE_NULL) row.emplace_back();
      else row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  return rows;
}

std::optional<std::string> RawDb::value(const std::string& sql) {
  auto rows = query(sql);
  // Throws unless there is exactly one row with one column; that single value may still be null.
  if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error("not one value: " + sql);
  return rows[0][0];
}

SessionBundle make_bundle(std::string name, std::string sim_id, bool with_secondary) {
  SessionBundle b;
  b.sim_id = std::move(sim_id);
  b.session_name = name;
  b.primary_file = "/sessions/" + name + ".ld";
  if (with_secondary) b.secondary_file = "/sessions/" + name + ".ldx";
  b.detected_at = *parse_rfc3339("2026-03-01T18:04:05.250Z");
  return b;
}

QueueFixture::QueueFixture() {
  auto opened = open_upload_queue(home.app_data());
  if (!opened) throw std::runtime_error(opened.error().chain());
  queue = *opened;
  raw = std::make_unique<RawDb>(file());
}

}  // namespace kv::test
