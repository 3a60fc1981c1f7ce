/*
 * Builds the home for a backlog run of the program: session files on disk, settings with a
 * sign-in, and pending rows written straight into the program's queue file. lay_backlog_home
 * writes the session files first. It then lays the settings and sign-in, opens a QueueFeeder on
 * upload_queue.db, runs the schema batch and adds the first `rows` sessions. QueueFeeder owns its
 * sqlite3 handle from construction to destruction, and turns every SQLite failure into a
 * std::runtime_error carrying SQLite's message.
 */
#include "backlog_home.hpp"

#ifdef KV_BENCH_IN_PROGRAM
#include <sqlite3.h>

#include <fmt/format.h>

#include <stdexcept>

#include "backlog_sessions.hpp"
#include "queue/queue_statements.hpp"
#include "shell_loop.hpp"
#include "signed_in_home.hpp"
#include "state/app_settings.hpp"
#include "temp_home.hpp"

namespace kv::bench {
namespace fs = std::filesystem;
namespace {
// The fixed user handed to the sign-in helper.
constexpr const char* kUser = R"({"id":1,"email":"piloto@example.com","name":"Piloto"})";
// One detected-at time for every row, so rows differ only in name and file.
constexpr const char* kDetectedAt = "2026-03-01T18:04:05.250+00:00";
}  // namespace

QueueFeeder::QueueFeeder(const fs::path& file, fs::path sessions) : sessions_(std::move(sessions)) {
  if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open the queue file");
  // A write waits up to ten seconds for a lock held by another connection instead of failing at
  // once with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 10000);
  // The benchmark's own commits need not reach the disk.
  exec("PRAGMA synchronous = OFF");
}

QueueFeeder::~QueueFeeder() { sqlite3_close(db_); }

void QueueFeeder::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("queue file: ") + sqlite3_errmsg(db_));
}

// Prepares the insert on each call, binds it and steps it once. For i = 7 the name is race_00007
// and the file is <sessions>/race_00007.ibt.
void QueueFeeder::add(int i) {
  sqlite3_stmt* st = nullptr;
  const std::string name = session_name(i);
  const std::string file = (sessions_ / (name + ".ibt")).string();
  bool ok = sqlite3_prepare_v2(db_, queue_sql::kInsertOffline, -1, &st, nullptr) == SQLITE_OK;
  // The && chain stops at the first failing call. SQLITE_TRANSIENT makes SQLite copy the local
  // strings, while the literals outlive the statement and stay SQLITE_STATIC.
  ok = ok && sqlite3_bind_text(st, 1, "iracing", -1, SQLITE_STATIC) == SQLITE_OK &&
       sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
       sqlite3_bind_text(st, 3, file.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
       sqlite3_bind_null(st, 4) == SQLITE_OK && sqlite3_bind_text(st, 5, kDetectedAt, -1, SQLITE_STATIC) == SQLITE_OK &&
       sqlite3_step(st) == SQLITE_DONE;
  // Runs before the throw so a failed row leaks no statement; finalizing a null statement is a
  // no-op.
  sqlite3_finalize(st);
  if (!ok) throw std::runtime_error(std::string("queue file: ") + sqlite3_errmsg(db_));
}

fs::path watched_folder(const test::TempHome& home) { return home.root() / "telemetry"; }

std::vector<std::string> tray_host(const test::TempHome& home) {
  return {KV_TRAY_HOST, (home.root() / "tray.pipe").string()};
}

void lay_backlog_home(const test::TempHome& home, int port, int files, int rows, const fs::path& sessions) {
  fs::create_directories(sessions);
  for (int i = 0; i < files; ++i) write_session(sessions / (session_name(i) + ".ibt"));
  const fs::path watched = watched_folder(home);
  fs::create_directories(watched);
  AppSettings s;
  s.api_base_url = fmt::format("http://127.0.0.1:{}", port);
  s.acc_enabled = false;
  s.iracing_enabled = true;
  s.iracing_watch_path = watched.string();
  s.ams2_enabled = false;
  s.start_on_boot = false;
  s.show_notifications = false;  // no notification server in the run; the same in every run
  test::lay_signed_in_home(home, settings_to_json(s), s.api_base_url, kUser);
  turn_off_caret_blink(home);
  fs::create_directories(home.app_data());
  QueueFeeder feeder(home.app_data() / "upload_queue.db", sessions);
  feeder.exec(queue_sql::kSchemaBatch);
  // One transaction for all rows: if add throws before COMMIT, closing the connection rolls the
  // rows back.
  feeder.exec("BEGIN");
  for (int i = 0; i < rows; ++i) feeder.add(i);
  feeder.exec("COMMIT");
}

}  // namespace kv::bench
#endif
