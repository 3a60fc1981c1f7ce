// A damaged upload_queue.db at start: moved aside (nothing deleted), a fresh queue with every row
// SQLite can still read, the AMS2 session files without a row queued again, one ERROR line.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>

#include "queue/upload_queue.hpp"
#include "queue_test_db.hpp"

using namespace kv;
using namespace kv::test;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 3000;
constexpr size_t kPageSize = 4096;

std::vector<RequeueFolder> ams2_folder(const TempHome& home) {
  return {{home.app_data() / "ams2_captures", ".ams2session.json", "ams2"}};
}

// A queue of kRows completed sessions "s<id>" spread over many pages, made by the queue itself.
void fill_queue(const fs::path& data_dir) {
  auto queue = open_upload_queue(data_dir);
  ASSERT_TRUE(queue) << queue.error().chain();
  RawDb db((*queue)->path());
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kRows) +
          ") INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status) "
          "SELECT 'acc', 's' || i, '/laps/s' || i || '.ld', '2026-03-01T18:04:05+00:00', 'completed' FROM n");
}

// Overwrites one page of the file with bytes that are no B-tree page.
void scribble_page(const fs::path& file, long page_number) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>((page_number - 1) * kPageSize));
  std::string junk(kPageSize, '\xA5');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A table leaf in the middle of the table, from SQLite's own page statistics.
std::optional<long> middle_table_leaf(const fs::path& file) {
  RawDb db(file);
  auto pages = db.query("SELECT pageno FROM dbstat WHERE name = 'upload_queue' AND pagetype = 'leaf' ORDER BY pageno");
  if (pages.size() < 5) return std::nullopt;
  return std::stol(*pages[pages.size() / 2][0]);
}

std::vector<fs::path> asides(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("upload_queue.db.damaged-")) out.push_back(e.path());
  return out;
}

void lay_ams2_session(const TempHome& home, const std::string& stem) {
  write_file(home.app_data() / "ams2_captures" / (stem + ".json"), R"({"schema":"orvanta.ams2session.v1"})");
}

}  // namespace

TEST(QueueRecovery, AFileThatIsNoDatabaseIsSetAsideAndTheAms2SessionsAreQueuedAgain) {
  TempHome home;
  const std::string garbage(10000, 'x');
  write_file(home.app_data() / "upload_queue.db", garbage);
  lay_ams2_session(home, "ams2_interlagos_gp_20260301_180405.ams2session");
  lay_ams2_session(home, "ams2_spa__20260302_101010.ams2session");
  write_file(home.app_data() / "ams2_captures" / "notes.txt", "not a session");
  LogCapture logs{kQueueLogFilter};

  auto queue = open_upload_queue(home.app_data(), ams2_folder(home));
  ASSERT_TRUE(queue) << queue.error().chain();
  ASSERT_TRUE((*queue)->recovery());
  const QueueRecovery& r = *(*queue)->recovery();
  auto aside = asides(home.app_data());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0], r.aside);
  EXPECT_EQ(r.aside.parent_path(), home.app_data());
  EXPECT_EQ(read_file(r.aside), garbage);
  EXPECT_EQ(r.cause, "file is not a database");
  EXPECT_EQ(r.rows_copied, 0u);
  EXPECT_EQ(r.sessions_requeued, 2u);

  RawDb db((*queue)->path());
  auto rows = db.query(
      "SELECT sim_id, session_name, primary_file, secondary_file, status, attempts FROM upload_queue "
      "ORDER BY session_name");
  const std::string captures = (home.app_data() / "ams2_captures").string();
  EXPECT_EQ(rows, (std::vector<Row>{
                      {"ams2", "ams2_interlagos_gp_20260301_180405.ams2session",
                       captures + "/ams2_interlagos_gp_20260301_180405.ams2session.json", std::nullopt, "pending", "0"},
                      {"ams2", "ams2_spa__20260302_101010.ams2session",
                       captures + "/ams2_spa__20260302_101010.ams2session.json", std::nullopt, "pending", "0"}}));
  // The fresh queue works and is due at once.
  rt::Runtime runtime{1, 1};
  EXPECT_EQ(rt::block_on(runtime, (*queue)->pending_upload_count()), 2u);

  const auto lines = logs.messages();
  ASSERT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("ERROR"); }), 1);
  const std::string error = *std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.starts_with("ERROR"); });
  EXPECT_NE(error.find((*queue)->path().string() + " is damaged (file is not a database): moved aside to " +
                       r.aside.string() + "; 0 row(s) recovered into a new queue, 2 session file(s) queued again"),
            std::string::npos)
      << error;

  // The next start finds a sound file and changes nothing.
  queue->reset();
  auto again = open_upload_queue(home.app_data(), ams2_folder(home));
  ASSERT_TRUE(again);
  EXPECT_FALSE((*again)->recovery());
  EXPECT_EQ(asides(home.app_data()).size(), 1u);
}

TEST(QueueRecovery, AMalformedFileGivesUpOnlyTheRowsOnItsDamagedPage) {
  TempHome home;
  fill_queue(home.app_data());
  const fs::path file = home.app_data() / "upload_queue.db";
  auto leaf = middle_table_leaf(file);
  if (!leaf) GTEST_SKIP() << "this SQLite has no page statistics (dbstat)";
  scribble_page(file, *leaf);
  // One AMS2 file whose row survives and one whose row never existed.
  {
    RawDb db(file);
    db.exec("UPDATE upload_queue SET sim_id = 'ams2', session_name = 'kept.ams2session' WHERE id = 1");
  }
  // (the UPDATE touches the first leaf only, which stays sound)
  lay_ams2_session(home, "kept.ams2session");
  lay_ams2_session(home, "new.ams2session");

  auto queue = open_upload_queue(home.app_data(), ams2_folder(home));
  ASSERT_TRUE(queue) << queue.error().chain();
  ASSERT_TRUE((*queue)->recovery());
  const QueueRecovery& r = *(*queue)->recovery();
  RawDb db((*queue)->path());
  const long copied = std::stol(*db.value("SELECT COUNT(*) FROM upload_queue WHERE status = 'completed'"));
  EXPECT_EQ(r.rows_copied, static_cast<size_t>(copied));
  // A page holds some dozens of these rows: everything else comes through, ids and values intact.
  EXPECT_LT(copied, kRows);
  EXPECT_GT(copied, kRows - 200);
  EXPECT_EQ(*db.value("SELECT COUNT(*) FROM upload_queue WHERE status = 'completed' AND id > 0 AND "
                      "(session_name = 's' || id OR id = 1) AND primary_file = '/laps/s' || id || '.ld'"),
            std::to_string(copied));
  EXPECT_EQ(*db.value("SELECT MAX(id) FROM upload_queue WHERE status = 'completed'"), std::to_string(kRows));
  EXPECT_EQ(r.sessions_requeued, 1u);
  EXPECT_EQ(*db.value("SELECT status FROM upload_queue WHERE session_name = 'new.ams2session'"), "pending");
  EXPECT_EQ(*db.value("SELECT COUNT(*) FROM upload_queue WHERE session_name = 'kept.ams2session'"), "1");
  EXPECT_EQ(*db.value("PRAGMA integrity_check"), "ok");
}

// The queue keeps a write-ahead log beside its file: a crash leaves the latest commits in
// upload_queue.db-wal. A damaged file found so is moved aside together with its log and index,
// untouched (no checkpoint into it), and the rows that lived only in the log come through.
TEST(QueueRecovery, ADamagedFileIsSetAsideWithItsLogAndTheLoggedRowsComeThrough) {
  TempHome home;
  fill_queue(home.app_data());
  const fs::path file = home.app_data() / "upload_queue.db";
  auto leaf = middle_table_leaf(file);
  if (!leaf) GTEST_SKIP() << "this SQLite has no page statistics (dbstat)";

  // The image a crash leaves: taken while the queue and a writer are open, after commits that
  // are only in the log (they land on the table's last pages, not on the middle leaf).
  const fs::path crashed = home.root() / "crashed";
  fs::create_directories(crashed);
  {
    auto queue = open_upload_queue(home.app_data());
    ASSERT_TRUE(queue) << queue.error().chain();
    RawDb db(file);
    db.exec("PRAGMA wal_autocheckpoint = 0");
    db.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
        "INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at) "
        "SELECT 'iracing', 'logged' || i, '/t/logged' || i || '.ibt', '2026-03-01T18:04:05+00:00' FROM n");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      ASSERT_TRUE(fs::exists(file.string() + suffix)) << suffix;
      fs::copy_file(file.string() + suffix, crashed / ("upload_queue.db" + std::string(suffix)));
    }
  }
  ASSERT_GT(fs::file_size(crashed / "upload_queue.db-wal"), 0u);
  scribble_page(crashed / "upload_queue.db", *leaf);
  const std::string damaged_bytes = read_file(crashed / "upload_queue.db");
  const std::string log_bytes = read_file(crashed / "upload_queue.db-wal");

  auto queue = open_upload_queue(crashed);
  ASSERT_TRUE(queue) << queue.error().chain();
  ASSERT_TRUE((*queue)->recovery());
  const QueueRecovery& r = *(*queue)->recovery();
  // Aside as found: the file, its log and its index, under one name.
  EXPECT_EQ(read_file(r.aside), damaged_bytes);
  EXPECT_EQ(read_file(r.aside.string() + "-wal"), log_bytes);
  EXPECT_TRUE(fs::exists(r.aside.string() + "-shm"));

  RawDb db((*queue)->path());
  EXPECT_EQ(*db.value("SELECT COUNT(*) FROM upload_queue WHERE session_name LIKE 'logged%' AND status = 'pending'"),
            "40");
  const long completed = std::stol(*db.value("SELECT COUNT(*) FROM upload_queue WHERE status = 'completed'"));
  EXPECT_LT(completed, kRows);
  EXPECT_GT(completed, kRows - 200);
  EXPECT_EQ(r.rows_copied, static_cast<size_t>(completed) + 40);
  EXPECT_EQ(*db.value("PRAGMA integrity_check"), "ok");
  // The fresh queue answers from its own file: the old log was not taken for its own.
  rt::Runtime runtime{1, 1};
  EXPECT_EQ(rt::block_on(runtime, (*queue)->pending_upload_count()), 40u);
}

TEST(QueueRecovery, AQueuePathThatIsAFolderStillFailsTheStart) {
  TempHome home;
  fs::create_directories(home.app_data() / "upload_queue.db");
  auto queue = open_upload_queue(home.app_data(), ams2_folder(home));
  ASSERT_FALSE(queue);
  EXPECT_EQ(queue.error().outer(), "Failed to open upload queue database");
  EXPECT_TRUE(asides(home.app_data()).empty());
  EXPECT_TRUE(fs::is_directory(home.app_data() / "upload_queue.db"));
}

// A sound queue: at every start each AMS2 session file without a row (the process died between
// the file and its row) becomes a pending row, exactly as after a recovery; entries that are no
// whole session file are never taken for one.
TEST(UnlistedSessions, EachSessionFileWithoutARowIsQueuedAtTheNextStartAndOnlyThen) {
  TempHome home;
  const fs::path captures = home.app_data() / "ams2_captures";
  lay_ams2_session(home, "ams2_spa__20260301_180405.ams2session");
  const auto written = std::chrono::sys_seconds{std::chrono::seconds{1772388245}};  // 2026-03-01 18:04:05 UTC
  fs::last_write_time(captures / "ams2_spa__20260301_180405.ams2session.json",
                      std::chrono::file_clock::from_sys(written));
  // The atomic writer's temporary file, a folder, a FIFO, a link, a name that is not UTF-8 and
  // another file: none of them is a session file.
  write_file(captures / ".ams2_imola__20260301_190000.ams2session.json.0badf00d.tmp", "{\"schema\":");
  fs::create_directories(captures / "folder.ams2session.json");
  make_fifo(captures / "fifo.ams2session.json");
  fs::create_symlink(captures / "ams2_spa__20260301_180405.ams2session.json", captures / "link.ams2session.json");
  write_file(captures / "bad\xff.ams2session.json", "{}");
  write_file(captures / "notes.txt", "not a session");
  std::vector<RequeueFolder> folders = ams2_folder(home);
  folders.push_back({home.root() / "nowhere", ".ams2session.json", "ams2"});  // a folder that is not there

  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    LogCapture logs{kQueueLogFilter};
    auto queue = open_upload_queue(home.app_data(), folders);
    ASSERT_TRUE(queue) << queue.error().chain();
    EXPECT_FALSE((*queue)->recovery());
    RawDb db((*queue)->path());
    EXPECT_EQ(db.query("SELECT sim_id, session_name, primary_file, secondary_file, detected_at, status, attempts, "
                       "next_retry_at FROM upload_queue"),
              (std::vector<Row>{{"ams2", "ams2_spa__20260301_180405.ams2session",
                                 (captures / "ams2_spa__20260301_180405.ams2session.json").string(), std::nullopt,
                                 "2026-03-01T18:04:05+00:00", "pending", "0", std::nullopt}}));
    const std::string line = "INFO orvanta_client_lib::queue: Queued 1 session file(s) from " + captures.string() +
                             " that had no queue row";
    const auto lines = logs.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), start == 1 ? 1 : 0) << logs.text();
    EXPECT_EQ(logs.count("ERROR"), 0u);
    EXPECT_EQ(logs.count("Queued "), start == 1 ? 1u : 0u) << logs.text();
  }
}

// Several chunks of names: a file whose session has a row of any status keeps that row alone;
// every other file gets its one pending row.
TEST(UnlistedSessions, AFileWhoseSessionHasARowOfAnyStatusIsLeftAlone) {
  constexpr int kFiles = 700;  // two whole chunks of lookups and a part of one
  const std::array<const char*, 4> statuses = {"pending", "completed", "failed", "unavailable"};
  TempHome home;
  {
    auto queue = open_upload_queue(home.app_data());
    ASSERT_TRUE(queue) << queue.error().chain();
    RawDb db((*queue)->path());
    for (int i = 0; i < kFiles; ++i) {
      if (i % 3 == 0) continue;  // no row
      db.exec(
          fmt::format("INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status, "
                      "attempts) VALUES ('ams2', 's{:03d}.ams2session', '/old/s{:03d}.ams2session.json', "
                      "'2026-03-01T18:04:05+00:00', '{}', 2)",
                      i, i, statuses[i % statuses.size()]));
    }
  }
  for (int i = 0; i < kFiles; ++i) lay_ams2_session(home, fmt::format("s{:03d}.ams2session", i));

  LogCapture logs{kQueueLogFilter};
  auto queue = open_upload_queue(home.app_data(), ams2_folder(home));
  ASSERT_TRUE(queue) << queue.error().chain();
  const int unlisted = (kFiles + 2) / 3;
  EXPECT_TRUE(logs.contains(fmt::format("Queued {} session file(s) from ", unlisted))) << logs.text();
  RawDb db((*queue)->path());
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = fmt::format("s{:03d}.ams2session", i);
    auto rows = db.query("SELECT status, attempts, primary_file FROM upload_queue WHERE session_name = '" + name + "'");
    const Row expected = i % 3 == 0
                             ? Row{"pending", "0", (home.app_data() / "ams2_captures" / (name + ".json")).string()}
                             : Row{statuses[i % statuses.size()], "2", "/old/" + name + ".json"};
    ASSERT_EQ(rows, std::vector<Row>{expected}) << name;
  }
}
