/*
 * Tests the queue commands that retry failed uploads, force a sync and read upload history, each
 * run as a task on an EngineFixture. CommandsFixture builds session bundles named after files
 * under the temp home and puts rows into the queue as failed, pending or unavailable. It also
 * unwraps command answers and counts the wakes sent on a trigger channel. A row becomes failed by
 * scheduling MAX_UPLOAD_ATTEMPTS retries on it. History order is made deterministic by rewriting
 * creation times directly in the queue's SQLite file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include "commands/queue_commands.hpp"
#include "engine_fixture.hpp"
#include "log_capture.hpp"

using namespace kv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The test's own statement on the queue's file (to age rows).
void exec_sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // This helper returns nothing, so a failed open makes the ASSERT leave it at once, before any
  // statement runs.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // sqlite3_free accepts a null pointer, so this runs whether or not exec set a message.
  sqlite3_free(error);
  sqlite3_close(db);
}

struct CommandsFixture : test::EngineFixture {
  fs::path files = home.root() / "files";

  SessionBundle bundle(const std::string& name) { return test::iracing_bundle(name, files / (name + ".ibt")); }
  void failed_row(const std::string& name) {
    // MAX_UPLOAD_ATTEMPTS scheduled retries leave the row failed, as the history test's "failed"
    // entry shows.
    for (uint32_t i = 0; i < MAX_UPLOAD_ATTEMPTS; ++i) run(queue->schedule_retry(bundle(name), "network down"));
  }
  void pending_row(const std::string& name) { run(queue->insert_offline_row(bundle(name))); }

  nlohmann::ordered_json answer(rt::Task<commands::Answer> body) {
    auto a = run(std::move(body));
    // On an error the chain is printed and null returned, so the caller's comparison fails instead
    // of dereferencing an empty answer.
    EXPECT_TRUE(a) << a.error().chain();
    return a ? *a : nullptr;
  }
  // Wakes waiting on the engine's trigger channel.
  int wakes(const TriggerSender& trigger) {
    int n = 0;
    // Drains without waiting: try_receive returns false once the channel is empty, and each
    // message taken adds one.
    while (trigger->try_receive([&](asio::error_code, SyncWake) { ++n; })) {
    }
    return n;
  }
};

}  // namespace

TEST(RetryFailedUploads, AnswersTheLargerOfRowsResetAndDueRows) {
  struct Case {
    const char* what;
    int failed, pending, unavailable;
    int expected;
  };
  // Two failed rows reset and one pending row already due answer 3; unavailable rows are neither
  // reset nor counted, so one failed and two unavailable answer 1.
  const std::vector<Case> cases = {
      {"two failed and one due", 2, 1, 0, 3},
      {"four due only", 0, 4, 0, 4},
      {"empty queue", 0, 0, 0, 0},
      {"unavailable rows are never reset", 1, 0, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture per case, so each case starts from an empty queue.
    CommandsFixture f;
    for (int i = 0; i < c.failed; ++i) f.failed_row(fmt::format("failed{}", i));
    for (int i = 0; i < c.pending; ++i) f.pending_row(fmt::format("pending{}", i));
    for (int i = 0; i < c.unavailable; ++i) f.run(f.queue->mark_unavailable(f.bundle(fmt::format("gone{}", i)), "x"));
    EXPECT_EQ(f.answer(commands::cmd_retry_failed_uploads(*f.app)), c.expected);
    for (int i = 0; i < c.unavailable; ++i)
      EXPECT_TRUE(f.run(f.queue->is_session_unavailable(fmt::format("gone{}", i))));
  }
}

TEST(RetryFailedUploads, WakesTheEngine) {
  CommandsFixture f;
  // With no trigger sender set yet, the command still succeeds and has nowhere to send a wake.
  commands::Answer before = f.run(commands::cmd_retry_failed_uploads(*f.app));  // not started: no wake, no failure
  EXPECT_TRUE(before);
  // Built on the app runtime's executor so the test can drain the wakes it receives.
  auto trigger = std::make_shared<TriggerChannel>(f.app->runtime().executor(), TRIGGER_CHANNEL_CAPACITY);
  f.engine->set_trigger_sender(trigger);
  f.answer(commands::cmd_retry_failed_uploads(*f.app));
  EXPECT_EQ(f.wakes(trigger), 1);
}

TEST(ForceSync, BeforeTheEngineStartsResetsAndAnswersZero) {
  test::LogCapture log;
  CommandsFixture f;
  f.sign_in();
  f.failed_row("old");
  // With no bundle channel installed the scan is skipped and logged, so zero files are reported,
  // yet the reset still turned the failed row pending.
  EXPECT_EQ(f.answer(commands::cmd_force_sync(*f.app)), "Sync triggered \xE2\x80\x94 0 arquivo(s) encontrado(s)");
  EXPECT_EQ(f.run(f.queue->pending_upload_count()), 1u);  // the reset ran
  EXPECT_TRUE(log.contains("Scan skipped \xE2\x80\x94 sync engine not ready"));
}

TEST(ForceSync, ResetsWakesAndCountsWhatTheScanHandsOn) {
  CommandsFixture f;
  f.sign_in();
  auto channel = test::install_bundle_channel(f);
  auto trigger = std::make_shared<TriggerChannel>(f.app->runtime().executor(), TRIGGER_CHANNEL_CAPACITY);
  f.engine->set_trigger_sender(trigger);
  const fs::path ir = f.home.root() / "iracing";
  test::write_aged(ir / "one.ibt", "1", 600s);
  test::write_aged(ir / "two.ibt", "2", 600s);
  f.set_settings([&](AppSettings& s) { s.iracing_watch_path = ir.string(); });
  f.failed_row("old");

  // Two aged files in the watched folder give 2 in the answer and two bundles on the channel,
  // besides one wake and the reset row.
  EXPECT_EQ(f.answer(commands::cmd_force_sync(*f.app)), "Sync triggered \xE2\x80\x94 2 arquivo(s) encontrado(s)");
  EXPECT_EQ(f.wakes(trigger), 1);
  EXPECT_EQ(test::drain(channel).size(), 2u);
  EXPECT_EQ(f.run(f.queue->pending_upload_count()), 1u);
}

TEST(UploadHistory, EmptyQueueAnswersAnEmptyArray) {
  CommandsFixture f;
  auto history = f.answer(commands::cmd_get_upload_history(*f.app));
  EXPECT_TRUE(history.is_array());
  EXPECT_TRUE(history.empty());
}

TEST(UploadHistory, TheTwentyNewestRowsNewestFirst) {
  CommandsFixture f;
  // Twenty-five pending rows, of which only the twenty newest come back.
  for (int i = 0; i < 25; ++i) f.pending_row(fmt::format("s{:02}", i));
  // Distinct creation times: row s00 is the oldest.
  exec_sql(f.queue->path(),
           "UPDATE upload_queue SET created_at = datetime('2026-01-01 00:00:00', printf('+%d minutes', id))");
  // The newest row is made unavailable and the next one failed, so the first three entries show
  // all three statuses.
  f.run(f.queue->mark_unavailable(f.bundle("s24"), "Par ACC incompleto"));
  for (uint32_t i = 0; i < MAX_UPLOAD_ATTEMPTS; ++i) f.run(f.queue->schedule_retry(f.bundle("s23"), "network down"));

  auto history = f.answer(commands::cmd_get_upload_history(*f.app));
  ASSERT_TRUE(history.is_array());
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history[0]["session_name"], "s24");
  // Newest first over 25 rows puts s24 at index 0 and s05 at index 19, leaving s00 to s04 out.
  EXPECT_EQ(history[19]["session_name"], "s05");
  // The dumped entry lists its six keys in alphabetical order.
  EXPECT_EQ(history[0].dump(),
            R"({"attempts":5,"created_at":"2026-01-01 00:25:00","failure_reason":"Par ACC incompleto",)"
            R"("session_name":"s24","sim_id":"iracing","status":"unavailable"})");
  EXPECT_EQ(history[1]["status"], "failed");
  EXPECT_EQ(history[2]["status"], "pending");
  // A pending row with no failure carries a null failure_reason, not an absent key.
  EXPECT_TRUE(history[2]["failure_reason"].is_null());
}
