// The reset on the queue's own connection: its statement is skipped while the connection knows
// that no row can match, and every change that may have left rows to reset (another connection's
// write, a write of this connection that fails a session at the limit, a rolled-back batch) makes
// the next reset run it and answer what the file holds.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "full_disk_vfs.hpp"
#include "queue/queue_connection.hpp"
#include "queue/queue_statements.hpp"
#include "queue_test_db.hpp"

using namespace kv;
using namespace kv::test;

namespace {

// How many times SQLite started the reset's statement on a connection.
class ResetStatementRuns {
 public:
  explicit ResetStatementRuns(sqlite3* db) : db_(db) { sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &on_statement, this); }
  ~ResetStatementRuns() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  ResetStatementRuns(const ResetStatementRuns&) = delete;
  ResetStatementRuns& operator=(const ResetStatementRuns&) = delete;
  int count() const { return runs_; }

 private:
  // `sql` is the statement's unexpanded text (or a comment naming a trigger it starts).
  static int on_statement(unsigned, void* self, void*, void* sql) {
    if (std::strcmp(static_cast<const char*>(sql), queue_sql::kResetFailed) == 0)
      ++static_cast<ResetStatementRuns*>(self)->runs_;
    return 0;
  }
  sqlite3* db_;
  int runs_ = 0;
};

// The queue's connection on a real upload_queue.db whose disk can fill up, and a second
// connection to the same file for the test's own statements.
struct ConnectionOnDisk {
  ConnectionOnDisk() {
    std::filesystem::create_directories(home.app_data());
    const auto file = home.app_data() / "upload_queue.db";
    auto opened = QueueConnection::open(file);
    if (!opened) throw std::runtime_error(opened.error().chain());
    db = std::move(*opened);
    if (auto schema = db->initialize_schema(); !schema) throw std::runtime_error(schema.error().chain());
    raw = std::make_unique<RawDb>(file);
  }
  void seed(const std::string& name, const std::string& status, int attempts) {
    raw->exec(
        "INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status, attempts) VALUES "
        "('acc', '" +
        name + "', '/p', 't', '" + status + "', " + std::to_string(attempts) + ")");
  }
  std::vector<Row> rows() { return raw->query("SELECT session_name, status, attempts FROM upload_queue ORDER BY id"); }
  uint32_t rows_to_reset() {
    return std::stoul(*raw->value(
        "SELECT COUNT(*) FROM upload_queue WHERE status = 'failed' OR (status = 'pending' AND attempts >= 5)"));
  }
  // A batch whose commit the full disk refuses: the connection rolls it back and gives it up.
  void rolled_back_batch(const std::function<void()>& inside) {
    ASSERT_TRUE(db->begin_batch());
    inside();
    disk.set_full(true);
    const bool committed = db->commit_batch();
    disk.set_full(false);
    ASSERT_FALSE(committed);
    ASSERT_GT(disk.refused(), 0u);
    ASSERT_FALSE(db->in_batch());
  }

  FullDiskVfs disk;  // before the connections: they open through it
  TempHome home;
  std::unique_ptr<QueueConnection> db;
  std::unique_ptr<RawDb> raw;
};

// A reset run inside a batch leaves the connection knowing that nothing is left to reset; when
// the batch is rolled back, the rows it reset are back at the limit, and the next reset must find
// them again.
TEST(QueueConnectionReset, RowsOfARolledBackResetAreResetByTheNextOne) {
  struct Case {
    const char* batch;
    std::function<void(ConnectionOnDisk&)> run;
  };
  const Case cases[] = {
      {"a reset", [](ConnectionOnDisk& q) { EXPECT_EQ(q.db->reset_failed_uploads(), 2u); }},
      {"a session failed at the limit, then a reset",
       [](ConnectionOnDisk& q) {
         q.db->schedule_retry(make_bundle("four"), "HTTP 500");
         EXPECT_EQ(q.db->reset_failed_uploads(), 3u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.batch);
    ConnectionOnDisk q;
    q.seed("failed", "failed", 5);
    q.seed("spent", "pending", 5);
    q.seed("four", "pending", 4);
    q.seed("gone", "unavailable", 5);
    const auto seeded = q.rows();
    q.rolled_back_batch([&] { c.run(q); });
    ASSERT_EQ(q.rows(), seeded) << "the batch left nothing in the file";

    EXPECT_EQ(q.db->reset_failed_uploads(), 2u);
    EXPECT_EQ(q.rows(), (std::vector<Row>{{"failed", "pending", "0"},
                                          {"spent", "pending", "0"},
                                          {"four", "pending", "4"},
                                          {"gone", "unavailable", "5"}}));
  }
}

// The statement runs at the first reset and after each change that may have left rows to reset;
// a reset with no such change since the last one does not run it.
TEST(QueueConnectionReset, StatementRunsOnlyAfterAChangeThatMayLeaveRowsToReset) {
  ConnectionOnDisk q;
  ResetStatementRuns runs(q.db->handle());
  struct Step {
    const char* what;
    std::function<void()> change;
    int runs;
    uint32_t answered;
  };
  const Step steps[] = {
      {"the first reset", [&] { q.seed("f1", "failed", 5); }, 1, 1},
      {"nothing changed", [] {}, 0, 0},
      {"four failed attempts of one session, under the limit",
       [&] {
         for (int i = 0; i < 4; ++i) q.db->schedule_retry(make_bundle("s"), "HTTP 500");
       },
       0, 0},
      {"another connection adds a failed row", [&] { q.seed("f2", "failed", 5); }, 1, 1},
      {"nothing changed since", [] {}, 0, 0},
      {"the fifth attempt fails the session at the limit", [&] { q.db->schedule_retry(make_bundle("s"), "HTTP 500"); },
       1, 1},
      {"a rolled-back batch that reset a failed row",
       [&] {
         q.seed("f3", "failed", 5);
         // The batch's own reset sees the new row: only the rollback leaves it to the next reset.
         q.rolled_back_batch([&] { EXPECT_EQ(q.db->reset_failed_uploads(), 1u); });
       },
       1, 1},
      {"nothing changed after the rollback", [] {}, 0, 0},
  };
  for (const Step& step : steps) {
    step.change();
    const int before = runs.count();
    EXPECT_EQ(q.db->reset_failed_uploads(), step.answered) << step.what;
    EXPECT_EQ(runs.count() - before, step.runs) << step.what;
    EXPECT_EQ(q.rows_to_reset(), 0u) << step.what;
  }
}

}  // namespace
