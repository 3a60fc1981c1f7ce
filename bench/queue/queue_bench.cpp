// Benchmark of the upload queue at 100,000 rows: the per-bundle lookups of the dispatcher and the
// upload worker, the due count and the pending pass. Each statement is timed three ways in one
// run: on a connection called directly, through the queue's awaited operations (thread hand-over
// included), and through the sqlite3 command-line tool on the same file, which is the reference.
// Then the queue's opening at start with 10,000 AMS2 session files that all have rows, against
// the same start without the files.
#include <sqlite3.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "queue/queue_connection.hpp"
#include "queue/queue_statements.hpp"
#include "queue/upload_queue.hpp"
#include "sqlite_cli.hpp"

using namespace kv;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 100'000;
constexpr int kRounds = 3;       // each figure is the best of this many rounds
constexpr double kGoalUs = 100;  // per-bundle lookup goal

void must(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

// 100,000 rows: 97% completed, 1% unavailable, 1% failed, 1% pending (half of them due).
void fill(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  must(sqlite3_open(file.c_str(), &db), db, "open");
  must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* st = nullptr;
  must(sqlite3_prepare_v2(
           db,
           "INSERT INTO upload_queue (sim_id, session_name, primary_file, secondary_file, detected_at, "
           "status, attempts, next_retry_at, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
           "CASE WHEN ?8 THEN datetime('now', '+1 hour') END, datetime('now', printf('-%d seconds', ?9)))",
           -1, &st, nullptr),
       db, "prepare");
  for (int i = 0; i < kRows; ++i) {
    std::string name = fmt::format("session_{:06d}", i);
    std::string primary = fmt::format("/home/u/telemetry/{}.ld", name);
    std::string secondary = fmt::format("/home/u/telemetry/{}.ldx", name);
    int kind = i % 100;
    const char* status = kind < 97 ? "completed" : kind == 97 ? "unavailable" : kind == 98 ? "failed" : "pending";
    sqlite3_bind_text(st, 1, "acc", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, primary.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, secondary.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, "2026-03-01T18:04:05.250+00:00", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 6, status, -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 7, kind == 97 || kind == 98 ? 5 : kind == 99 ? 1 : 0);
    sqlite3_bind_int(st, 8, kind == 99 && (i / 100) % 2 == 1);
    sqlite3_bind_int(st, 9, kRows - i);
    must(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// The names looked up: half of them in the table, half new, as the dispatcher meets them.
std::vector<std::string> lookup_names() {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back(fmt::format("session_{:06d}", (i * 19'997 + 11) % kRows));
  for (int i = 0; i < 5; ++i) names.push_back(fmt::format("session_new_{}", i));
  return names;
}

struct Measured {
  std::string label;
  const char* sql;
  bool by_name;  // ?1 is a session name; otherwise ?1 is MAX_UPLOAD_ATTEMPTS
  int iterations;
  std::function<void(QueueConnection&, const std::string&)> direct;
  std::function<rt::Task<void>(UploadQueue&, const std::string&)> awaited;
};

template <class F>
double best_us(int iterations, F&& body) {
  body();  // warm-up: page cache, the runtime's threads
  double best = 1e300;
  for (int r = 0; r < kRounds; ++r) {
    auto start = Clock::now();
    body();
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / iterations;
    best = std::min(best, us);
  }
  return best;
}

// The CLI script: the names (or the limit) bound with `.parameter set`, each followed by its
// share of the statement runs. With `with_statement` false only the parameters are set, which
// gives the tool's own start-up and parameter cost to subtract.
std::filesystem::path write_script(const std::filesystem::path& dir, const Measured& m,
                                   const std::vector<std::string>& names, bool with_statement) {
  auto path = dir / (with_statement ? "cli_statement.sql" : "cli_baseline.sql");
  std::ofstream out(path);
  std::vector<std::string> values;
  if (m.by_name)
    for (auto& n : names) values.push_back("'" + n + "'");  // generated names, no quotes inside
  else values.push_back(std::to_string(MAX_UPLOAD_ATTEMPTS));
  int per_value = m.iterations / static_cast<int>(values.size());
  for (auto& v : values) {
    out << ".parameter set ?1 " << v << "\n";
    if (with_statement)
      for (int i = 0; i < per_value; ++i) out << m.sql << ";\n";
  }
  return path;
}

std::optional<double> cli_us(const std::filesystem::path& db, const std::filesystem::path& dir, const Measured& m,
                             const std::vector<std::string>& names) {
  auto full = write_script(dir, m, names, true);
  auto base = write_script(dir, m, names, false);
  std::optional<double> best;
  for (int r = 0; r < kRounds; ++r) {
    auto t_full = bench::run_sqlite_cli(db, full);
    auto t_base = bench::run_sqlite_cli(db, base);
    if (!t_full || !t_base) return std::nullopt;
    double us = std::chrono::duration<double, std::micro>(*t_full - *t_base).count() / m.iterations;
    best = best ? std::min(*best, us) : us;
  }
  return best;
}

constexpr int kSessionFiles = 10'000;

// A queue of kSessionFiles completed AMS2 sessions in `data_dir`, and their files in `captures`.
void lay_uploaded_sessions(const std::filesystem::path& data_dir, const std::filesystem::path& captures) {
  auto opened = open_upload_queue(data_dir);
  if (!opened) throw std::runtime_error(opened.error().chain());
  const auto file = (*opened)->path();
  opened->reset();
  std::filesystem::create_directories(captures);
  sqlite3* db = nullptr;
  must(sqlite3_open(file.c_str(), &db), db, "open");
  must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* st = nullptr;
  must(sqlite3_prepare_v2(db,
                          "INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status) "
                          "VALUES ('ams2', ?1, ?2, '2026-03-01T18:04:05+00:00', 'completed')",
                          -1, &st, nullptr),
       db, "prepare");
  for (int i = 0; i < kSessionFiles; ++i) {
    const std::string name = fmt::format("ams2_interlagos_gp_20260301_{:06d}.ams2session", i);
    const auto path = captures / (name + ".json");
    std::ofstream(path) << R"({"schema":"orvanta.ams2session.v1"})";
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    must(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// Best time of opening the queue (closing it is not timed), in milliseconds.
double open_ms(const std::filesystem::path& data_dir, const std::vector<RequeueFolder>& requeue) {
  double best = 1e300;
  for (int r = 0; r <= kRounds; ++r) {  // the first round warms the page cache
    auto start = Clock::now();
    auto queue = open_upload_queue(data_dir, requeue);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!queue) throw std::runtime_error(queue.error().chain());
    if (r > 0) best = std::min(best, ms);
  }
  return best;
}

// The start's look at the AMS2 captures folder: one listing and the names looked up in chunks.
// Answers false when the start queued anything (every file has its row).
bool bench_start_with_session_files(const std::filesystem::path& dir) {
  const auto data_dir = dir / "start";
  const auto captures = data_dir / "ams2_captures";
  const auto empty = data_dir / "no_captures";
  lay_uploaded_sessions(data_dir, captures);
  std::filesystem::create_directories(empty);
  const double with_files = open_ms(data_dir, {{captures, ".ams2session.json", "ams2"}});
  const double without = open_ms(data_dir, {{empty, ".ams2session.json", "ams2"}});
  fmt::print(
      "\nopening the queue at start ({} rows), best of {} rounds:\n"
      "  with {} AMS2 session files that all have rows: {:.2f} ms\n"
      "  the same start without the files:               {:.2f} ms\n"
      "  ratio: {:.2f}\n",
      kSessionFiles, kRounds, kSessionFiles, with_files, without, with_files / without);
  auto queue = open_upload_queue(data_dir);
  if (!queue) return false;
  rt::Runtime runtime(1, 1);
  return rt::block_on(runtime, (*queue)->pending_upload_count()) == 0;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_queue_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::filesystem::path dir = tmpl;

  auto opened = open_upload_queue(dir);
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error().chain());
    return 1;
  }
  auto queue = *opened;
  fill(queue->path());
  auto direct = QueueConnection::open(queue->path());
  if (!direct) return 1;
  QueueConnection& conn = **direct;
  rt::Runtime runtime(2, 1);
  auto names = lookup_names();

  std::vector<Measured> measured = {
      {"is_session_completed", queue_sql::kIsCompleted, true, 10'000,
       [](QueueConnection& c, const std::string& n) { (void)c.is_session_completed(n); },
       [](UploadQueue& q, const std::string& n) -> rt::Task<void> { (void)co_await q.is_session_completed(n); }},
      {"is_session_unavailable", queue_sql::kIsUnavailable, true, 10'000,
       [](QueueConnection& c, const std::string& n) { (void)c.is_session_unavailable(n); },
       [](UploadQueue& q, const std::string& n) -> rt::Task<void> { (void)co_await q.is_session_unavailable(n); }},
      {"get_attempts", queue_sql::kGetAttempts, true, 10'000,
       [](QueueConnection& c, const std::string& n) { (void)c.get_attempts(n); },
       [](UploadQueue& q, const std::string& n) -> rt::Task<void> { (void)co_await q.get_attempts(n); }},
      {"pending_upload_count", queue_sql::kPendingCount, false, 200,
       [](QueueConnection& c, const std::string&) { (void)c.pending_upload_count(); },
       [](UploadQueue& q, const std::string&) -> rt::Task<void> { (void)co_await q.pending_upload_count(); }},
      {"fetch_due_pending_rows", queue_sql::kDueRows, false, 200,
       [](QueueConnection& c, const std::string&) { (void)c.fetch_due_pending_rows(); },
       [](UploadQueue& q, const std::string&) -> rt::Task<void> { (void)co_await q.fetch_due_pending_rows(); }},
  };

  fmt::print(
      "upload_queue.db with {} rows (97% completed, 1% unavailable, 1% failed, 1% pending); "
      "best of {} rounds, time per call\n\n",
      kRows, kRounds);
  fmt::print("{:<24} {:>8} {:>12} {:>12} {:>12} {:>14} {:>14}\n", "operation", "calls", "direct µs", "awaited µs",
             "sqlite3 µs", "direct/cli", "awaited/cli");
  bool goal_met = true;
  double worst_awaited = 0;
  bool cli_missing = false;
  for (auto& m : measured) {
    int per_name = m.iterations / static_cast<int>(names.size());
    double d = best_us(m.iterations, [&] {
      for (auto& n : names)
        for (int i = 0; i < per_name; ++i) m.direct(conn, n);
    });
    double a = best_us(m.iterations, [&] {
      rt::block_on(runtime, [&]() -> rt::Task<void> {
        for (auto& n : names)
          for (int i = 0; i < per_name; ++i) co_await m.awaited(*queue, n);
      }());
    });
    auto c = cli_us(queue->path(), dir, m, names);
    if (!c) cli_missing = true;
    fmt::print("{:<24} {:>8} {:>12.2f} {:>12.2f} {:>12} {:>14} {:>14}\n", m.label, m.iterations, d, a,
               c ? fmt::format("{:.2f}", *c) : "n/a", c ? fmt::format("{:.2f}", d / *c) : "n/a",
               c ? fmt::format("{:.2f}", a / *c) : "n/a");
    if (m.by_name && d >= kGoalUs) goal_met = false;
    if (m.by_name) worst_awaited = std::max(worst_awaited, a);
  }
  fmt::print(
      "\nratios below 1 are faster than the sqlite3 tool running the same statement on the same file;\n"
      "the tool's times exclude its start-up and parameter setting (a script without the statement is\n"
      "subtracted).\n");
  if (cli_missing) fmt::print("sqlite3 could not be run: install the sqlite3 package for the reference figures\n");
  fmt::print("goal: each per-bundle lookup statement under {:.0f} µs: {}\n", kGoalUs, goal_met ? "met" : "NOT met");
  // The awaited figure adds two thread wake-ups (to the queue's thread and back), which grow with
  // the machine's load; the load is printed so the figure can be read against it.
  double load[1] = {0};
  getloadavg(load, 1);
  fmt::print(
      "slowest awaited lookup, with the hand-over to the queue's thread and back: {:.2f} µs "
      "(load average {:.1f} on {} cores)\n",
      worst_awaited, load[0], std::thread::hardware_concurrency());

  queue.reset();
  direct->reset();
  const bool start_queued_nothing = bench_start_with_session_files(dir);
  if (!start_queued_nothing) fmt::print(stderr, "the start queued files that have rows\n");
  std::filesystem::remove_all(dir);
  if (!start_queued_nothing) return 1;
  return goal_met ? 0 : 2;
}
