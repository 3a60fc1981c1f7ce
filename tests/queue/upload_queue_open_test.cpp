// Opening upload_queue.db: a new file, an older table, and the ways the open can fail.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "queue/queue_statements.hpp"
#include "queue/upload_queue.hpp"
#include "queue_test_db.hpp"

using namespace kv;
using namespace kv::test;

namespace {

// The table as an older file holds it: ten columns without failure_reason or next_retry_at, and
// only the status index. Opening a file made from it runs the upgrade path.
constexpr const char* kOldSchema =
    "CREATE TABLE upload_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, sim_id TEXT NOT NULL, "
    "session_name TEXT NOT NULL, primary_file TEXT NOT NULL, secondary_file TEXT, detected_at TEXT NOT NULL, "
    "status TEXT NOT NULL DEFAULT 'pending', attempts INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')));"
    "CREATE INDEX idx_status ON upload_queue(status);";

// The columns come in cid order, which is declaration order. Columns that ALTER TABLE ADD COLUMN
// appends therefore come last, and the tests below rely on that.
std::vector<std::string> column_names(RawDb& db) {
  std::vector<std::string> names;
  for (auto& row : db.query("SELECT name FROM pragma_table_info('upload_queue') ORDER BY cid"))
    names.push_back(*row[0]);
  return names;
}

}  // namespace

// The folder is two levels below app data and neither level exists yet. The open has to create
// both levels, then the file, the twelve columns and all four indexes.
TEST(OpenUploadQueue, CreatesTheFileWithTableAndIndexes) {
  TempHome home;
  auto folder = home.app_data() / "not" / "yet";
  auto queue = open_upload_queue(folder);
  ASSERT_TRUE(queue) << queue.error().chain();
  EXPECT_EQ((*queue)->path(), folder / "upload_queue.db");
  RawDb db((*queue)->path());
  EXPECT_EQ(
      column_names(db),
      (std::vector<std::string>{"id", "sim_id", "session_name", "primary_file", "secondary_file", "detected_at",
                                "status", "attempts", "failure_reason", "next_retry_at", "created_at", "updated_at"}));
  // Comparing each index's stored CREATE text checks its column list too, not only its name. The
  // query sorts by name, so the expected list is alphabetical.
  auto indexes = db.query("SELECT name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"idx_created_at", "CREATE INDEX idx_created_at ON upload_queue(created_at)"},
      {"idx_session_name", "CREATE INDEX idx_session_name ON upload_queue(session_name)"},
      {"idx_status", "CREATE INDEX idx_status ON upload_queue(status)"},
      {"idx_status_created_at", "CREATE INDEX idx_status_created_at ON upload_queue(status, created_at)"},
  };
  // The sizes must match first so that the loop never indexes a missing row.
  ASSERT_EQ(indexes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(*indexes[i][0], expected[i].first);
    EXPECT_EQ(*indexes[i][1], expected[i].second);
  }
  EXPECT_EQ(*db.value("SELECT COUNT(*) FROM upload_queue"), "0");

  // A second start over the same file tolerates the columns that exist already.
  queue->reset();
  // The first queue is released before this open, so the second open works on the same file alone.
  // Here only its success is checked.
  auto again = open_upload_queue(folder);
  ASSERT_TRUE(again) << again.error().chain();
}

// The queue keeps a write-ahead log (also in a file made with a rollback journal): every write that
// has answered is in the file when the program dies right after it, without closing the queue.
TEST(OpenUploadQueue, WritesThatAnsweredSurviveTheProgramDyingWithoutAClose) {
  TempHome home;
  {
    std::filesystem::create_directories(home.app_data());
    RawDb old(home.app_data() / "upload_queue.db");
    old.exec(kOldSchema);
    EXPECT_EQ(*old.value("PRAGMA journal_mode"), "delete");
  }
  // The child ends with _exit, which runs no destructors or exit handlers. The queue is neither
  // closed nor checkpointed, so only what the WAL already holds can survive.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto queue = open_upload_queue(home.app_data());
    // Exit code 2 marks a failed open; the parent accepts only 0.
    if (!queue) _exit(2);
    rt::Runtime runtime{1, 1};
    // block_on waits for each write to answer before the next one starts, so all four have
    // answered before _exit.
    rt::block_on(runtime, (*queue)->insert_offline_row(make_bundle("waiting", "iracing", false)));
    rt::block_on(runtime, (*queue)->insert_handover_row(make_bundle("uploaded", "iracing", false)));
    rt::block_on(runtime, (*queue)->mark_completed(make_bundle("uploaded", "iracing", false)));
    // The session has no row yet; the expected result shows a pending row with one attempt.
    rt::block_on(runtime, (*queue)->schedule_retry(make_bundle("failing", "iracing", false), "HTTP 503"));
    _exit(0);  // no close, no checkpoint
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The leftover -wal file shows that the writes sat in the log and were never copied into the
  // main file.
  EXPECT_TRUE(std::filesystem::exists(home.app_data() / "upload_queue.db-wal"));

  auto queue = open_upload_queue(home.app_data());
  ASSERT_TRUE(queue) << queue.error().chain();
  RawDb db((*queue)->path());
  EXPECT_EQ(*db.value("PRAGMA journal_mode"), "wal");
  // Rows come sorted by name, so the check does not depend on the order they were written.
  EXPECT_EQ(
      db.query("SELECT session_name, status, attempts FROM upload_queue ORDER BY session_name"),
      (std::vector<Row>{{"failing", "pending", "1"}, {"uploaded", "completed", "0"}, {"waiting", "pending", "0"}}));
}

// Opening marks the pending row at five attempts as failed and leaves the pending row at two
// alone. The completed row keeps its status although its attempts exceed five.
TEST(OpenUploadQueue, OldTableGainsColumnsAndExhaustedRowsFail) {
  TempHome home;
  std::filesystem::create_directories(home.app_data());
  auto file = home.app_data() / "upload_queue.db";
  {
    RawDb db(file);
    db.exec(kOldSchema);
    db.exec(
        "INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status, attempts) VALUES "
        "('acc', 'spent', '/a.ld', 't', 'pending', 5), ('acc', 'fresh', '/b.ld', 't', 'pending', 2), "
        "('acc', 'done', '/c.ld', 't', 'completed', 7)");
  }
  auto queue = open_upload_queue(home.app_data());
  ASSERT_TRUE(queue) << queue.error().chain();
  RawDb db(file);
  auto columns = column_names(db);
  // Ten old columns plus the two added ones make 12.
  ASSERT_EQ(columns.size(), 12u);
  EXPECT_EQ(columns[10], "failure_reason");  // appended after the old columns
  EXPECT_EQ(columns[11], "next_retry_at");
  auto rows = db.query("SELECT session_name, status, attempts FROM upload_queue ORDER BY id");
  EXPECT_EQ(rows, (std::vector<Row>{{"spent", "failed", "5"}, {"fresh", "pending", "2"}, {"done", "completed", "7"}}));
}

// A file made before the sort indexes existed gains them at the next start, and the history and
// the due rows then read them in order instead of sorting the table.
TEST(OpenUploadQueue, OldFileGainsTheSortIndexesAndTheSortedReadsUseThem) {
  TempHome home;
  std::filesystem::create_directories(home.app_data());
  auto file = home.app_data() / "upload_queue.db";
  {
    RawDb db(file);
    db.exec(kOldSchema);
  }
  auto queue = open_upload_queue(home.app_data());
  ASSERT_TRUE(queue) << queue.error().chain();
  RawDb db(file);
  auto names = db.query("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name");
  EXPECT_EQ(names,
            (std::vector<Row>{{"idx_created_at"}, {"idx_session_name"}, {"idx_status"}, {"idx_status_created_at"}}));
  // Each EXPLAIN QUERY PLAN row keeps its detail text in its last column. Joining the rows lets
  // one find() search every step of the plan.
  auto plan = [&](const char* sql) {
    std::string text;
    for (auto& row : db.query(std::string("EXPLAIN QUERY PLAN ") + sql)) text += *row.back() + "\n";
    return text;
  };
  struct Case {
    const char* sql;
    const char* index;
  };
  // Each sorted read is paired with the index its plan must name.
  for (const Case& c :
       {Case{queue_sql::kHistory, "idx_created_at"}, Case{queue_sql::kDueRows, "idx_status_created_at"}}) {
    const std::string text = plan(c.sql);
    EXPECT_NE(text.find(c.index), std::string::npos) << text;
    EXPECT_EQ(text.find("TEMP B-TREE"), std::string::npos) << text;  // no sort of its own
  }
}

// Each case's prepare builds a folder that the open fails on. The error's outer text must name the
// failing step, with exactly one cause under it.
TEST(OpenUploadQueue, FailuresNameTheStepThatFailed) {
  TempHome home;
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> prepare;  // answers the data folder to open
    const char* outer;
  };
  std::vector<Case> cases = {
      {"database path is a folder",
       [&] {
         auto dir = home.root() / "folder_case";
         // A directory sits where the database file should be, so the folder exists but the file
         // cannot be opened.
         std::filesystem::create_directories(dir / "upload_queue.db");
         return dir;
       },
       "Failed to open upload queue database"},
      {"data folder path is not valid Unicode",
       [&] {
         // This folder is never created; the failure surfaces when the database is opened and
         // carries the same outer text.
         return home.root() /
                "bad\xff"
                "name";
       },
       "Failed to open upload queue database"},
      {"a migration fails for a reason other than an existing column",
       [&] {
         auto dir = home.root() / "migration_case";
         std::filesystem::create_directories(dir);
         RawDb db(dir / "upload_queue.db");
         db.exec(kOldSchema);
         // The row is pending (the column default) at five attempts, so the upgrade has to run an
         // UPDATE to mark it failed.
         db.exec(
             "INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, attempts) "
             "VALUES ('acc', 's', '/a.ld', 't', 5)");
         // The trigger makes that UPDATE fail with an error other than an existing column, and the
         // failure must be reported under the schema step.
         db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON upload_queue BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END");
         return dir;
       },
       "Failed to initialize upload queue schema"},
      {"the schema batch fails",
       [&] {
         auto dir = home.root() / "schema_case";
         std::filesystem::create_directories(dir);
         RawDb db(dir / "upload_queue.db");
         // The name upload_queue is already taken by a view, so the schema batch fails.
         db.exec("CREATE TABLE other (x); CREATE VIEW upload_queue AS SELECT x FROM other");
         return dir;
       },
       "Failed to initialize upload queue schema"},
  };
  for (auto& c : cases) {
    auto queue = open_upload_queue(c.prepare());
    ASSERT_FALSE(queue) << c.what;
    EXPECT_EQ(queue.error().outer(), c.outer) << c.what;
    EXPECT_EQ(queue.error().parts().size(), 2u) << c.what << ": " << queue.error().chain();
  }
}

// A regular file is used as a parent folder. Creating the folders fails with not_a_directory, and
// the outer text is exactly the system's message with no step name around it.
TEST(OpenUploadQueue, FolderThatCannotBeCreatedAnswersTheFileSystemError) {
  TempHome home;
  write_file(home.root() / "plain_file", "x");
  auto queue = open_upload_queue(home.root() / "plain_file" / "sub");
  ASSERT_FALSE(queue);
  EXPECT_EQ(queue.error().outer(), std::make_error_code(std::errc::not_a_directory).message());
}
