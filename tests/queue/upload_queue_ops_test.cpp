// The queue operations against a real upload_queue.db.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <thread>

#include "patience.hpp"
#include "queue/upload_queue.hpp"
#include "queue_test_db.hpp"

using namespace kv;
using namespace kv::test;

namespace {

// QueueFixture supplies the queue, raw, run and runtime used below; raw is a second connection
// that writes around the queue.
class UploadQueueOps : public ::testing::Test, public QueueFixture {
 protected:
  // Seconds from now until the session's retry time.
  long retry_in(const std::string& name) {
    // The difference is taken in whole seconds with strftime('%s'). A retry set 120 seconds ahead
    // reads 120, or a little less once time has passed. The name is spliced into the SQL, so it
    // must not contain a quote.
    return std::stol(
        *raw->value("SELECT CAST(strftime('%s', next_retry_at) AS INTEGER) - "
                    "CAST(strftime('%s', 'now') AS INTEGER) FROM upload_queue WHERE session_name = '" +
                    name + "'"));
  }
  // extra_cols and extra_vals each start with a comma so they append to both lists. Seeded rows
  // get the path /old/<name>.ld, which marks them apart from rows the queue writes.
  void seed(const std::string& name, const std::string& status, int attempts, const std::string& extra_cols = "",
            const std::string& extra_vals = "") {
    raw->exec("INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status, attempts" +
              extra_cols + ") VALUES ('acc', '" + name + "', '/old/" + name + ".ld', 't', '" + status + "', " +
              std::to_string(attempts) + extra_vals + ")");
  }
  // An rfind at position 0 is a prefix test, so only lines that start with WARN are kept.
  std::vector<std::string> warnings(const LogCapture& log) {
    std::vector<std::string> out;
    for (auto& l : log.messages())
      if (l.rfind("WARN ", 0) == 0) out.push_back(l);
    return out;
  }
};

}  // namespace

TEST(RetryBackoff, LadderDoublesFromTwoMinutesUpToOneHour) {
  // Zero attempts waits 60 seconds; after that the wait is 120·2^(n-1), capped at 3600. At n=6 the
  // formula gives 3840, so the cap applies; UINT32_MAX checks that the cap holds at the largest
  // count.
  const std::pair<uint32_t, uint32_t> ladder[] = {{0, 60},   {1, 120},  {2, 240},  {3, 480},          {4, 960},
                                                  {5, 1920}, {6, 3600}, {7, 3600}, {UINT32_MAX, 3600}};
  for (auto [n, seconds] : ladder) EXPECT_EQ(retry_backoff_seconds(n), seconds) << n;
}

// The first retry inserts a row and later ones update it. Each retry sets attempts to n and waits
// the ladder value for n. The fifth retry still sets a retry time but turns the row failed.
TEST_F(UploadQueueOps, ScheduleRetryClimbsTheLadderAndFailsAtTheFifthAttempt) {
  LogCapture log{kQueueLogFilter};
  auto bundle = make_bundle("ladder");
  const long expected[] = {120, 240, 480, 960, 1920};
  for (uint32_t n = 1; n <= 5; ++n) {
    run(queue->schedule_retry(bundle, "HTTP 500 #" + std::to_string(n)));
    auto rows = raw->query("SELECT attempts, status, failure_reason, primary_file, secondary_file FROM upload_queue");
    ASSERT_EQ(rows.size(), 1u) << "the first retry inserts, later ones update";
    EXPECT_EQ(rows[0], (Row{std::to_string(n), n < 5 ? "pending" : "failed", "HTTP 500 #" + std::to_string(n),
                            "/sessions/ladder.ld", "/sessions/ladder.ldx"}));
    long in = retry_in("ladder");
    EXPECT_LE(in, expected[n - 1]);
    // The two-second window allows for the clock moving on between the write and the read.
    EXPECT_GE(in, expected[n - 1] - 2);
    EXPECT_EQ(run(queue->get_attempts("ladder")), n);
  }
  EXPECT_EQ(warnings(log),
            std::vector<std::string>{
                "WARN orvanta_client_lib::queue: Upload abandoned after 5 attempts: ladder — HTTP 500 #5"});
  // The only row is failed after the fifth retry, so nothing is due.
  EXPECT_EQ(run(queue->pending_upload_count()), 0u);
}

// A service's text that is not UTF-8 is repaired before it is stored (the pages read the rows as
// JSON); a newline in a session name or a text stays inside its own log line.
TEST_F(UploadQueueOps, OutsideTextIsStoredAsUtf8AndLoggedOnOneLine) {
  LogCapture log{kQueueLogFilter};
  // The name holds a newline followed by text shaped like another log line. The expected warning
  // shows it escaped as backslash-n, so it cannot pose as a line of its own.
  const std::string name = "a\nINFO orvanta_client_lib::providers::engine: Upload successful: session_id=999";
  // Five retries reach the limit and produce the abandonment warning that is checked below.
  for (int i = 0; i < 5; ++i) run(queue->schedule_retry(make_bundle(name), "Upload failed: \xFF\xFE\r\nok"));
  run(queue->mark_unavailable(make_bundle("b"), "bad \xC3"));
  EXPECT_EQ(raw->query("SELECT failure_reason FROM upload_queue ORDER BY id"),
            (std::vector<Row>{{"Upload failed: \xEF\xBF\xBD\xEF\xBF\xBD\r\nok"}, {"bad \xEF\xBF\xBD"}}));
  EXPECT_EQ(
      warnings(log),
      (std::vector<std::string>{
          "WARN orvanta_client_lib::queue: Upload abandoned after 5 attempts: a\\nINFO orvanta_client_lib::"
          "providers::engine: Upload successful: session_id=999 — Upload failed: \xEF\xBF\xBD\xEF\xBF\xBD\\r\\nok",
          "WARN orvanta_client_lib::queue: Upload unavailable (no retry): b — bad \xEF\xBF\xBD"}));
  // Every captured line is a whole log line: no carriage return, and it starts with its time stamp.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_TRUE(!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) << line;
  }
}

// The session known gets two seeded rows, pending and failed. The cases run in order: known is
// first marked unavailable and then completed, so completed is what it ends with.
TEST_F(UploadQueueOps, MarkUnavailableAndCompletedOnExistingAndMissingRows) {
  seed("known", "pending", 2, ", failure_reason, next_retry_at", ", 'boom', '2999-01-01 00:00:00'");
  seed("known", "failed", 5);
  struct Case {
    std::string name;
    bool unavailable;
  };
  std::vector<Case> cases = {{"known", true}, {"missing_u", true}, {"known", false}, {"missing_c", false}};
  LogCapture log{kQueueLogFilter};
  for (auto& c : cases) {
    SessionBundle b = make_bundle(c.name, "acc", false);
    // The changed path must show on every row the pass rewrites, including the two seeded ones.
    b.primary_file = "/moved/" + c.name + ".ld";
    if (c.unavailable) run(queue->mark_unavailable(b, "files missing"));
    else run(queue->mark_completed(b));
  }
  // Rows that already existed keep their detected_at of 't'. Rows made by the pass take the
  // bundle's time, and one made by mark_unavailable starts at five attempts.
  auto rows = raw->query(
      "SELECT session_name, status, attempts, failure_reason, next_retry_at, primary_file, secondary_file, "
      "detected_at FROM upload_queue ORDER BY id");
  // Every row of a session is rewritten; the completed pass clears the reason and retry time but
  // keeps the attempts.
  EXPECT_EQ(rows, (std::vector<Row>{
                      {"known", "completed", "5", std::nullopt, std::nullopt, "/moved/known.ld", std::nullopt, "t"},
                      {"known", "completed", "5", std::nullopt, std::nullopt, "/moved/known.ld", std::nullopt, "t"},
                      {"missing_u", "unavailable", "5", "files missing", std::nullopt, "/moved/missing_u.ld",
                       std::nullopt, "2026-03-01T18:04:05.250+00:00"},
                      {"missing_c", "completed", "0", std::nullopt, std::nullopt, "/moved/missing_c.ld", std::nullopt,
                       "2026-03-01T18:04:05.250+00:00"},
                  }));
  // Only the unavailable passes warn, once per call; completion logs no warning.
  EXPECT_EQ(warnings(log),
            (std::vector<std::string>{
                "WARN orvanta_client_lib::queue: Upload unavailable (no retry): known — files missing",
                "WARN orvanta_client_lib::queue: Upload unavailable (no retry): missing_u — files missing",
            }));
  EXPECT_TRUE(run(queue->is_session_completed("known")));
  EXPECT_FALSE(run(queue->is_session_unavailable("known")));
  EXPECT_TRUE(run(queue->is_session_unavailable("missing_u")));
  EXPECT_FALSE(run(queue->is_session_completed("missing_u")));
  EXPECT_FALSE(run(queue->is_session_completed("never_seen")));
}

// Rows are created one second apart, s0 oldest and s24 newest. History takes the newest 20 by
// created_at, so it runs s24 down to s5. s23 is pending at five attempts and is shown as failed.
TEST_F(UploadQueueOps, HistoryShowsTheNewestTwentyWithExhaustedPendingAsFailed) {
  for (int i = 0; i < 25; ++i) {
    char created[32];
    std::snprintf(created, sizeof created, "2026-03-01 10:00:%02d", i);
    std::string status = i == 23 ? "pending" : (i % 2 ? "completed" : "failed");
    int attempts = i == 23 ? 5 : i % 3;
    // Every fourth row has no reason, s24 among them, which is why the JSON below carries null.
    std::string reason = i % 4 == 0 ? "NULL" : "'reason " + std::to_string(i) + "'";
    raw->exec(
        "INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status, attempts, "
        "failure_reason, created_at) VALUES ('iracing', 's" +
        std::to_string(i) + "', '/p', 't', '" + status + "', " + std::to_string(attempts) + ", " + reason + ", '" +
        created + "')");
  }
  auto history = run(queue->upload_history(UPLOAD_HISTORY_LIMIT));
  ASSERT_EQ(history.size(), 20u);
  for (size_t k = 0; k < history.size(); ++k) EXPECT_EQ(history[k].session_name, "s" + std::to_string(24 - k));
  EXPECT_EQ(history[1], (UploadHistoryEntry{5, "2026-03-01 10:00:23", "reason 23", "s23", "iracing", "failed"}));
  // nlohmann's default object keeps its keys sorted, which fixes the order of fields in the dump.
  nlohmann::json first = history[0];  // s24: failed, attempts 0, no reason
  EXPECT_EQ(first.dump(), R"({"attempts":0,"created_at":"2026-03-01 10:00:24","failure_reason":null,)"
                          R"("session_name":"s24","sim_id":"iracing","status":"failed"})");
}

TEST_F(UploadQueueOps, NamesWithQuotesAndSqlAreStoredAsTheyAre) {
  // The name holds a quote, a statement end, a comment marker, a ?1 placeholder and a printf
  // directive. Every operation below must store and find it unchanged.
  const std::string name = "Robert'); DROP TABLE upload_queue;-- \"x\" ?1 %d";
  SessionBundle b = make_bundle(name);
  b.secondary_file = "/it's/\"here\".ldx";
  run(queue->insert_offline_row(b));
  auto rows = run(queue->fetch_due_pending_rows());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (PendingRow{"acc", name, "/sessions/" + name + ".ld", "/it's/\"here\".ldx",
                                 "2026-03-01T18:04:05.250+00:00"}));
  run(queue->schedule_retry(b, "it's \"bad\""));
  EXPECT_EQ(run(queue->get_attempts(name)), 1u);
  run(queue->mark_completed(b));
  EXPECT_TRUE(run(queue->is_session_completed(name)));
  // Retrying and completing reuse the offline row instead of adding new ones.
  EXPECT_EQ(*raw->value("SELECT COUNT(*) FROM upload_queue"), "1");
}

TEST_F(UploadQueueOps, GetAttemptsReadsTheNewestRow) {
  // twice has ids 3 and 7, and the newer row's 0 wins. 4294967296 (2^32) does not fit a uint32_t
  // and text is not a number; both read as 0, as does a session with no row.
  raw->exec(
      "INSERT INTO upload_queue (id, sim_id, session_name, primary_file, detected_at, attempts) VALUES "
      "(3, 'acc', 'twice', '/a', 't', 4), (7, 'acc', 'twice', '/a', 't', 0), (9, 'acc', 'many', '/a', 't', 3), "
      "(11, 'acc', 'huge', '/a', 't', 4294967296), (12, 'acc', 'text', '/a', 't', 'two')");
  const std::pair<const char*, uint32_t> cases[] = {{"twice", 0}, {"many", 3}, {"nobody", 0}, {"huge", 0}, {"text", 0}};
  for (auto [name, attempts] : cases) EXPECT_EQ(run(queue->get_attempts(name)), attempts) << name;
}

// f1, f2 and p5 (failed, or pending at the limit) go back to pending with zero attempts and lose
// their reason and retry time, so 3 rows change. u and p1 stay as they were. Afterwards only those
// three are due, since p1 waits on a far-future retry time.
TEST_F(UploadQueueOps, ResetFailedUploadsLeavesUnavailableRowsAlone) {
  seed("f1", "failed", 5);
  seed("f2", "failed", 3, ", failure_reason, next_retry_at", ", 'x', '2999-01-01 00:00:00'");
  seed("p5", "pending", 5);
  seed("u", "unavailable", 5);
  seed("p1", "pending", 1, ", next_retry_at", ", '2999-01-01 00:00:00'");
  EXPECT_EQ(run(queue->reset_failed_uploads()), 3u);
  auto rows = raw->query(
      "SELECT session_name, status, attempts, failure_reason, next_retry_at FROM upload_queue "
      "ORDER BY id");
  EXPECT_EQ(rows, (std::vector<Row>{{"f1", "pending", "0", std::nullopt, std::nullopt},
                                    {"f2", "pending", "0", std::nullopt, std::nullopt},
                                    {"p5", "pending", "0", std::nullopt, std::nullopt},
                                    {"u", "unavailable", "5", std::nullopt, std::nullopt},
                                    {"p1", "pending", "1", std::nullopt, "2999-01-01 00:00:00"}}));
  EXPECT_EQ(run(queue->pending_upload_count()), 3u);
  EXPECT_EQ(run(queue->reset_failed_uploads()), 0u);
}

// The reset is skipped while the queue knows that no row can match: after every change, by this
// queue or by another connection, it answers what the statement finds on the file and leaves the
// rows as the statement would.
TEST_F(UploadQueueOps, ResetFailedUploadsAnswersWhatTheFileHoldsAfterEveryChange) {
  // These are the rows the reset statement should touch, counted on the file by the second
  // connection.
  auto to_reset = [&] {
    return std::stoul(*raw->value(
        "SELECT COUNT(*) FROM upload_queue WHERE status = 'failed' OR (status = 'pending' AND attempts >= 5)"));
  };
  auto fail_five_times = [&](const std::string& name) {
    for (int i = 0; i < 5; ++i) run(queue->schedule_retry(make_bundle(name), "HTTP 500"));
  };
  struct Step {
    const char* what;
    std::function<void()> apply;
  };
  // The steps with nothing to do check that a skipped reset still answers 0. The steps that follow
  // one another check that the queue notices each change.
  const Step steps[] = {
      {"an empty queue", [] {}},
      {"nothing changed", [] {}},
      {"offline rows",
       [&] {
         for (auto n : {"a", "b"}) run(queue->insert_offline_row(make_bundle(n)));
       }},
      {"one uploaded, one unavailable",
       [&] {
         run(queue->mark_completed(make_bundle("a")));
         run(queue->mark_unavailable(make_bundle("b"), "gone"));
       }},
      {"a retry under the limit", [&] { run(queue->schedule_retry(make_bundle("c"), "HTTP 500")); }},
      {"a session failed at the limit", [&] { fail_five_times("d"); }},
      {"the same session failed again", [&] { fail_five_times("d"); }},
      {"another connection adds a failed row and a pending row at the limit",
       [&] {
         // These rows are written by the second connection, so only a look at the file can reveal
         // them.
         seed("f1", "failed", 5);
         seed("p5", "pending", 5);
       }},
      {"another connection fails an existing row",
       [&] { raw->exec("UPDATE upload_queue SET status = 'failed' WHERE session_name = 'c'"); }},
      {"nothing changed since", [] {}},
  };
  const std::string unavailable = "SELECT session_name, attempts FROM upload_queue WHERE status = 'unavailable'";
  for (const Step& step : steps) {
    step.apply();
    const auto expected = to_reset();
    const auto untouched = raw->query(unavailable);
    // For each step: the answer equals the count taken before, nothing resettable remains, and
    // unavailable rows are unchanged.
    EXPECT_EQ(run(queue->reset_failed_uploads()), expected) << step.what;
    EXPECT_EQ(to_reset(), 0u) << step.what;
    EXPECT_EQ(raw->query(unavailable), untouched) << step.what;
  }
  // Every session that failed, by the queue or by the other connection, ends pending with zero
  // attempts.
  EXPECT_EQ(
      raw->query("SELECT session_name, status, attempts FROM upload_queue WHERE session_name IN ('d', 'f1', "
                 "'p5', 'c') ORDER BY session_name"),
      (std::vector<Row>{{"c", "pending", "0"}, {"d", "pending", "0"}, {"f1", "pending", "0"}, {"p5", "pending", "0"}}));
}

// A pending, completed or unavailable row blocks a new offline row. A failed session gets a second
// row, and a new session gets its first.
TEST_F(UploadQueueOps, InsertOfflineRowOnlyWhenNoLiveRowExists) {
  seed("pending", "pending", 1);
  seed("completed", "completed", 0);
  seed("unavailable", "unavailable", 5);
  seed("failed", "failed", 5);
  LogCapture log{kQueueLogFilter};
  const std::pair<const char*, int> cases[] = {
      {"pending", 1}, {"completed", 1}, {"unavailable", 1}, {"failed", 2}, {"new", 1}};
  for (auto [name, rows] : cases) {
    run(queue->insert_offline_row(make_bundle(name)));
    EXPECT_EQ(*raw->value(std::string("SELECT COUNT(*) FROM upload_queue WHERE session_name = '") + name + "'"),
              std::to_string(rows))
        << name;
  }
  // Only the two calls that inserted a row log the queued line.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"INFO orvanta_client_lib::queue: Bundle queued for retry: failed",
                                                      "INFO orvanta_client_lib::queue: Bundle queued for retry: new"}));
  auto fresh = raw->query(
      "SELECT status, attempts, next_retry_at, detected_at FROM upload_queue "
      "WHERE session_name = 'new'");
  // The new row is pending with no attempts and no retry time, and takes its detected time from
  // the bundle.
  EXPECT_EQ(fresh, (std::vector<Row>{{"pending", "0", std::nullopt, "2026-03-01T18:04:05.250+00:00"}}));
}

// The hand-over row adds a pending row only for a session without any row: a failed session keeps
// its one row and its attempts.
TEST_F(UploadQueueOps, HandOverRowOnlyWhenTheSessionHasNoRow) {
  // Any existing row blocks the hand-over row, failed included, so each session keeps exactly one
  // row.
  seed("pending", "pending", 1);
  seed("completed", "completed", 0);
  seed("unavailable", "unavailable", 5);
  seed("failed", "failed", 5);
  const std::pair<const char*, int> cases[] = {
      {"pending", 1}, {"completed", 1}, {"unavailable", 1}, {"failed", 1}, {"new", 1}};
  for (auto [name, rows] : cases) {
    run(queue->insert_handover_row(make_bundle(name)));
    EXPECT_EQ(*raw->value(std::string("SELECT COUNT(*) FROM upload_queue WHERE session_name = '") + name + "'"),
              std::to_string(rows))
        << name;
  }
  EXPECT_EQ(run(queue->get_attempts("failed")), 5u);
  EXPECT_EQ(raw->query("SELECT status, attempts FROM upload_queue WHERE session_name = 'new'"),
            (std::vector<Row>{{"pending", "0"}}));
}

// One visit for a claimed session: a completed or unavailable one (completed looked up first) is
// answered as such and nothing is written; any other gets its hand-over row as above.
TEST_F(UploadQueueOps, HandOverUnlessSettledWritesOnlyForASessionNeitherCompletedNorUnavailable) {
  using S = UploadQueue::Settled;
  // twice has an unavailable row and a completed row. Completed is looked up first, so it is the
  // answer.
  seed("waiting", "pending", 2);
  seed("uploaded", "completed", 0);
  seed("gone", "unavailable", 5);
  seed("spent", "failed", 5);
  seed("twice", "unavailable", 5);
  seed("twice", "completed", 0);
  const struct {
    const char* name;
    S answer;
    int rows;
  } cases[] = {{"waiting", S::no, 1}, {"uploaded", S::completed, 1}, {"gone", S::unavailable, 1},
               {"spent", S::no, 1},   {"twice", S::completed, 2},    {"fresh", S::no, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(run(queue->record_handover_unless_settled(make_bundle(c.name))), c.answer) << c.name;
    EXPECT_EQ(*raw->value(std::string("SELECT COUNT(*) FROM upload_queue WHERE session_name = '") + c.name + "'"),
              std::to_string(c.rows))
        << c.name;
  }
  EXPECT_EQ(raw->query("SELECT session_name, status, attempts FROM upload_queue WHERE session_name IN "
                       "('waiting', 'spent', 'fresh') ORDER BY session_name"),
            (std::vector<Row>{{"fresh", "pending", "0"}, {"spent", "failed", "5"}, {"waiting", "pending", "2"}}));
}

TEST_F(UploadQueueOps, DueRowsLeaveOutFutureRetriesAndExhaustedRows) {
  // Twelve rows are inserted newest first, so id order is the reverse of age. Every third row has
  // a retry time long past and the rest have none, so all twelve are due. Odd i, which includes
  // due0, gets no secondary file.
  for (int i = 0; i < 12; ++i) {
    char created[32];
    std::snprintf(created, sizeof created, "2026-03-01 10:00:%02d", 11 - i);  // inserted newest first
    raw->exec(
        "INSERT INTO upload_queue (sim_id, session_name, primary_file, secondary_file, detected_at, "
        "created_at, next_retry_at) VALUES ('acc', 'due" +
        std::to_string(11 - i) + "', '/p', " + (i % 2 ? "NULL" : "'/s'") + ", 't', '" + created + "', " +
        (i % 3 ? "NULL" : "'2000-01-01 00:00:00'") + ")");
  }
  seed("future", "pending", 1, ", next_retry_at, created_at", ", '2999-01-01 00:00:00', '2000-01-01 00:00:00'");
  seed("spent", "pending", 5, ", created_at", ", '2000-01-01 00:00:00'");
  // This row's sim_id is stored as a blob. Its created_at makes it the oldest due row.
  raw->exec(
      "INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, created_at) "
      "VALUES (X'6163', 'blob', '/p', 't', '2000-01-01 00:00:00')");
  // The 12 due rows plus the blob row make 13. future waits on a later retry and spent is at the
  // limit.
  EXPECT_EQ(run(queue->pending_upload_count()), 13u);  // the blob row is due, only unreadable
  // The ten oldest rows are the blob row and due0 to due8. Once the blob row is dropped, nine are
  // left, so the limit of ten applies before unreadable rows are skipped.
  auto rows = run(queue->fetch_due_pending_rows());
  std::vector<std::string> names;
  for (auto& r : rows) names.push_back(r.session_name);
  // The blob row is among the ten oldest but is skipped.
  EXPECT_EQ(names, (std::vector<std::string>{"due0", "due1", "due2", "due3", "due4", "due5", "due6", "due7", "due8"}));
  EXPECT_EQ(rows[0].secondary_file, std::nullopt);
  EXPECT_EQ(rows[1].secondary_file, std::optional<std::string>("/s"));
}

// The look-up of a pending pass that holds its sessions' claims: due as the due rows are, by name,
// in the order asked, for any number of names.
TEST_F(UploadQueueOps, SessionsDueAnswersEachNameAsTheDueRowsWould) {
  // Only due and retried (whose retry time has passed) are due among the seeds. later waits, spent
  // is at the limit, and failed, uploaded and gone are settled.
  seed("due", "pending", 0);
  seed("retried", "pending", 2, ", next_retry_at", ", '2000-01-01 00:00:00'");
  seed("later", "pending", 1, ", next_retry_at", ", '2999-01-01 00:00:00'");
  seed("spent", "pending", 5);
  seed("failed", "failed", 5);
  seed("uploaded", "completed", 0);
  seed("gone", "unavailable", 5);
  run(queue->insert_offline_row(make_bundle("it's; DROP TABLE upload_queue")));
  seed("two rows", "failed", 5);
  // two rows counts as due because one of its rows is a due pending row, even though another is
  // failed.
  seed("two rows", "pending", 0);
  // The last two are past the ten names that one statement takes.
  const std::vector<std::pair<std::string, bool>> table = {
      {"later", false},   {"due", true},       {"spent", false},
      {"failed", false},  {"uploaded", false}, {"gone", false},
      {"absent", false},  {"retried", true},   {"it's; DROP TABLE upload_queue", true},
      {"two rows", true}, {"due", true},       {"uploaded", false},
  };
  std::vector<std::string> names;
  std::vector<bool> expected;
  for (const auto& [name, due] : table) {
    names.push_back(name);
    expected.push_back(due);
  }
  // The answers come back in the order the names were given, duplicates included: due is answered
  // twice.
  EXPECT_EQ(run(queue->sessions_due(names)), expected);
  EXPECT_TRUE(run(queue->sessions_due({})).empty());
  // Ten rows were written before the look-up and ten remain, so sessions_due writes nothing.
  EXPECT_EQ(raw->value("SELECT COUNT(*) FROM upload_queue"), "10");
}

TEST_F(UploadQueueOps, PathThatIsNotValidUnicodeIsStoredEmpty) {
  SessionBundle b = make_bundle("bytes");
  // Neither path is valid UTF-8. The expected row shows the primary path stored as empty text and
  // the secondary as NULL.
  b.primary_file = "/sessions/bad\xff.ld";
  b.secondary_file = "/sessions/bad\xfe.ldx";
  run(queue->insert_offline_row(b));
  auto rows = raw->query("SELECT primary_file, secondary_file FROM upload_queue");
  EXPECT_EQ(rows, (std::vector<Row>{{"", std::nullopt}}));
}

TEST_F(UploadQueueOps, ConcurrentReadThenWriteOperationsNeverInterleave) {
  // Forty tasks offer the same session at once: the lookup and the insert of each are one step.
  std::atomic<int> done{0};
  // All forty offers of race end in one row, so no other task saw the session as missing between
  // one task's lookup and its insert.
  for (int i = 0; i < 40; ++i)
    runtime.spawn([](UploadQueue& q, std::atomic<int>& d) -> rt::Task<void> {
      co_await q.insert_offline_row(make_bundle("race"));
      ++d;
    }(*queue, done));
  // Forty retries of race2 leave a single row with 40 attempts, so no increment was lost. Counting
  // goes on past the limit of five.
  for (int i = 0; i < 40; ++i)
    runtime.spawn([](UploadQueue& q, std::atomic<int>& d) -> rt::Task<void> {
      co_await q.schedule_retry(make_bundle("race2"), "e");
      ++d;
    }(*queue, done));
  while (done < 80) std::this_thread::yield();
  EXPECT_EQ(*raw->value("SELECT COUNT(*) FROM upload_queue WHERE session_name = 'race'"), "1");
  EXPECT_EQ(*raw->value("SELECT group_concat(attempts) FROM upload_queue WHERE session_name = 'race2'"), "40");
}

// The due count is kept as the queue's own writes change it; after every step it agrees with the
// count statement run on the file, also when another connection changed the file or when a retry
// time has come.
TEST_F(UploadQueueOps, TheDueCountAgreesWithTheFileAfterEveryChange) {
  // This is the due predicate: pending, under five attempts, and a retry time that is absent or
  // already passed.
  auto counted_on_file = [&] {
    return static_cast<uint32_t>(
        std::stoul(*raw->value("SELECT COUNT(*) FROM upload_queue WHERE status = 'pending' AND attempts < 5 "
                               "AND (next_retry_at IS NULL OR next_retry_at <= datetime('now'))")));
  };
  struct Step {
    const char* what;
    std::function<void()> apply;
    uint32_t due;
  };
  // Worked values: three offers make 3. Offering a again adds nothing. Completing a gives 2, b
  // unavailable gives 1, and c waiting on its retry gives 0. Completing d inserts a completed row
  // and keeps 0. Two outside rows give 2, and making c's retry due gives 3.
  std::vector<Step> steps = {
      {"nothing yet", [] {}, 0},
      {"three offered",
       [&] {
         for (auto n : {"a", "b", "c"}) run(queue->insert_offline_row(make_bundle(n)));
       },
       3},
      {"one offered again", [&] { run(queue->insert_offline_row(make_bundle("a"))); }, 3},
      {"one uploaded", [&] { run(queue->mark_completed(make_bundle("a"))); }, 2},
      {"one unavailable", [&] { run(queue->mark_unavailable(make_bundle("b"), "gone")); }, 1},
      {"one retried later", [&] { run(queue->schedule_retry(make_bundle("c"), "e")); }, 0},
      {"a session with no row completed", [&] { run(queue->mark_completed(make_bundle("d"))); }, 0},
      {"another connection adds two due rows",
       [&] {
         seed("x1", "pending", 0);
         seed("x2", "pending", 2);
       },
       2},
      {"another connection makes the retry due",
       [&] {
         raw->exec("UPDATE upload_queue SET next_retry_at = datetime('now', '-1 seconds') WHERE session_name = 'c'");
       },
       3},
      {"two failed rows reset",
       [&] {
         seed("f1", "failed", 5);
         seed("f2", "pending", 5);
         (void)run(queue->pending_upload_count());  // counted with both on file, then reset
         EXPECT_EQ(run(queue->reset_failed_uploads()), 2u);
       },
       5},
  };
  for (auto& step : steps) {
    step.apply();
    EXPECT_EQ(run(queue->pending_upload_count()), step.due) << step.what;
    EXPECT_EQ(counted_on_file(), step.due) << step.what;
  }

  // A retry time written by another connection two seconds ahead: not counted until it comes,
  // counted once it has, with no other change in between.
  seed("soon", "pending", 1, ", next_retry_at", ", datetime('now', '+2 seconds')");
  EXPECT_EQ(run(queue->pending_upload_count()), 5u);
  // The file's own clock is polled, so the wait ends exactly when SQLite's datetime('now') has
  // reached the retry time.
  while (*raw->value("SELECT datetime('now') >= next_retry_at FROM upload_queue WHERE session_name = 'soon'") != "1")
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(run(queue->pending_upload_count()), 6u);
}

// Writes that arrive together share a transaction; every caller resumes with its write on file,
// and the log lines of the batch come once each.
TEST_F(UploadQueueOps, WritesArrivingTogetherAreAllOnFileWhenTheirCallersResume) {
  LogCapture log{kQueueLogFilter};
  constexpr int kWriters = 100;
  std::atomic<int> done{0};
  std::atomic<int> missing{0};
  // The queue's file path lets each writer open its own connection after its write.
  const auto file = queue->path();
  for (int i = 0; i < kWriters; ++i)
    runtime.spawn([](UploadQueue& q, int i, std::filesystem::path file, std::atomic<int>& d,
                     std::atomic<int>& m) -> rt::Task<void> {
      const std::string name = "s" + std::to_string(i);
      co_await q.insert_offline_row(make_bundle(name));
      // Read on a connection of its own: the row must be committed, not only written.
      RawDb other(file);
      // A row that cannot be seen on a new connection was not committed when the caller resumed;
      // missing counts such rows.
      if (*other.value("SELECT COUNT(*) FROM upload_queue WHERE session_name = '" + name + "'") != "1") ++m;
      ++d;
    }(*queue, i, file, done, missing));
  while (done < kWriters) std::this_thread::yield();
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(run(queue->pending_upload_count()), static_cast<uint32_t>(kWriters));
  size_t queued_lines = 0;
  for (auto& l : log.messages())
    if (l.find("Bundle queued for retry: s") != std::string::npos) ++queued_lines;
  // Exactly 100 queued lines means each write in a shared batch logged once.
  EXPECT_EQ(queued_lines, static_cast<size_t>(kWriters));
}

// An outcome write that finds the file locked by another connection waits for it on the queue's
// thread, while its caller's worker goes on; one that comes once the lock is free runs after those
// still waiting, whether it runs at once or waits too: the rows land in the order the writes came.
TEST_F(UploadQueueOps, WritesLandInTheOrderTheyCameWhetherTheyWaitedOrNot) {
  LogCapture log{kQueueLogFilter};
  std::atomic<int> done{0};
  // came is raised before the write is awaited, so it records when each write arrived.
  auto offer = [](UploadQueue& q, std::string name, std::atomic<int>& came, std::atomic<int>& d) -> rt::Task<void> {
    ++came;
    co_await q.mark_completed(make_bundle(std::move(name)));
    ++d;
  };
  run([&]() -> rt::Task<void> {
    auto ex = co_await asio::this_coro::executor;
    std::atomic<int> came{0};
    // BEGIN IMMEDIATE on the second connection takes the write lock until the COMMIT below.
    raw->exec("BEGIN IMMEDIATE");
    for (const char* name : {"first", "second"}) asio::co_spawn(ex, offer(*queue, name, came, done), asio::detached);
    // Each write began on this thread before the next: the order they came in is known.
    EXPECT_EQ(came.load(), 2);
    EXPECT_EQ(done.load(), 0) << "a write finished while the file was locked elsewhere";
    raw->exec("COMMIT");
    // The third write is started only after the lock is free, yet it must still land after the two
    // that were waiting.
    asio::co_spawn(ex, offer(*queue, "third", came, done), asio::detached);
    EXPECT_EQ(came.load(), 3);
  }());
  // eventually, from patience.hpp, polls until the condition holds or it gives up.
  ASSERT_TRUE(eventually([&] { return done.load() == 3; })) << "a write never finished";
  // Ids follow insertion order, so the rows show the order in which the writes landed.
  EXPECT_EQ(raw->query("SELECT session_name FROM upload_queue ORDER BY id"),
            (std::vector<Row>{{"first"}, {"second"}, {"third"}}));
  EXPECT_TRUE(warnings(log).empty()) << "no write was kept for later";
}
