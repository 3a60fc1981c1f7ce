#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "api/upload.hpp"
#include "command_call.hpp"
#include "commands/dispatcher.hpp"
#include "engine_fixture.hpp"
#include "fake_key_store.hpp"
#include "fake_service.hpp"
#include "full_disk_vfs.hpp"
#include "log_capture.hpp"
#include "providers/engine/sync_engine.hpp"
#include "providers/engine/upload_flow.hpp"
#include "queue_test_db.hpp"
#include "sync_engine_state/sync_events.hpp"

using namespace kv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kIracingUpload = "/api/client/v1/uploads/iracing-ibt";
const char* kSuccess = R"({"status":"success","session_id":7,"message":"ok"})";

// The fake service, then the application that talks to it (which goes first).
struct FlowFixture {
  test::FakeService svc;
  std::unique_ptr<test::EngineFixture> f;
  fs::path files;
  std::shared_ptr<std::atomic<bool>> startup_scan_ended = std::make_shared<std::atomic<bool>>(false);

  explicit FlowFixture(std::shared_ptr<test::TempHome> home = std::make_shared<test::TempHome>(),
                       const std::vector<RequeueFolder>& requeue = {})
      : f(std::make_unique<test::EngineFixture>(std::move(home), requeue)), files(f->home.root() / "files") {
    f->set_settings([&](AppSettings& s) {
      s.api_base_url = svc.base_url();
      s.acc_enabled = false;
      s.iracing_enabled = false;
      s.show_notifications = false;
    });
    api::UploadTiming timing;
    timing.poll_interval = 20ms;
    timing.status_retry_wait = 20ms;
    f->app->manage(std::make_shared<api::UploadTiming>(timing));
    svc.on("POST", kIracingUpload, test::Answer::json(200, kSuccess));
  }
  ~FlowFixture() { f.reset(); }

  SyncEngineTiming timing(std::chrono::milliseconds tick = 60s) {
    SyncEngineTiming t;
    t.retry_tick = tick;
    t.startup_scan_delay = 20ms;
    t.reload = f->fast_reload();
    t.startup_scan_ended = [ended = startup_scan_ended] { ended->store(true); };
    return t;
  }
  // The start-up scan (20 ms after the start) has ended: what a test does next is not seen by it.
  bool startup_scan_done() {
    return test::eventually([&] { return startup_scan_ended->load(); });
  }
  void start(std::chrono::milliseconds tick = 60s) { f->run(start_sync_engine(*f->app, timing(tick))); }

  SessionBundle ibt(const std::string& name) {
    fs::path file = files / (name + ".ibt");
    if (!fs::exists(file)) test::write_file(file, "telemetry of " + name);
    return test::iracing_bundle(name, file);
  }
  // A session on its way to the worker: its pending row recorded and its claim held, as at its
  // hand-over; its file removed unless `file_there`.
  SessionBundle uploading(const std::string& name, bool file_there) {
    SessionBundle b = ibt(name);
    if (!file_there) fs::remove(b.primary_file);
    f->run(f->queue->insert_offline_row(b));
    EXPECT_TRUE(f->engine->inflight_sessions().try_claim(name)) << name;
    return b;
  }
  // Hands the bundle to the engine as a provider does.
  void offer(SessionBundle bundle) {
    auto sender = f->engine->bundle_sender();
    ASSERT_TRUE(sender && *sender);
    f->run((*sender)->async_send(asio::error_code{}, std::move(bundle), asio::use_awaitable));
  }
  size_t events(const std::string& name) { return f->app->events_named(name).size(); }
  // The sessions of the bundles waiting in the channel, taken out of it in their order.
  static std::vector<std::string> handed_on(UploadChannel& upload) {
    std::vector<std::string> names;
    while (upload.try_receive([&](asio::error_code, SessionBundle b) { names.push_back(b.session_name); })) {
    }
    return names;
  }
  // The sessions of the "sync:upload_queued" events so far.
  std::vector<std::string> queued() {
    std::vector<std::string> names;
    for (const auto& e : f->app->events_named(EVENT_UPLOAD_QUEUED)) names.push_back(e.payload["session_name"]);
    return names;
  }
  size_t uploads() { return svc.requests_to(kIracingUpload).size(); }
  bool completed(const std::string& name) { return f->run(f->queue->is_session_completed(name)); }
};

}  // namespace

// The road of one session: the iRacing provider sees a new file, waits until it is finished and
// hands it on; the engine queues it, uploads it to the service and records it, exactly once.
TEST(SyncEngine, ASessionFoundByAProviderIsUploadedExactlyOnce) {
  test::LogCapture log;
  FlowFixture x;
  auto& f = *x.f;
  f.sign_in();
  const fs::path ir = f.home.root() / "iracing";
  fs::create_directories(ir);
  f.set_settings([&](AppSettings& s) {
    s.iracing_enabled = true;
    s.iracing_watch_path = ir.string();
  });
  auto timing = x.timing();
  timing.reload.iracing.finalization = StabilityConfig{20ms, 5s, 50ms, 3};
  f.run(start_sync_engine(*f.app, timing));
  ASSERT_TRUE(log.wait_for("iRacing: Watching"));

  test::write_file(ir / "daytona.ibt", std::string(4096, 'x'));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_BATCH_COMPLETED));
  std::this_thread::sleep_for(300ms);  // room for a second upload, which must not come

  EXPECT_EQ(x.uploads(), 1u);
  EXPECT_EQ(x.events(EVENT_NEW_FILE_DETECTED), 1u);
  EXPECT_EQ(x.events(EVENT_UPLOAD_QUEUED), 1u);
  EXPECT_EQ(x.events(EVENT_UPLOAD_STARTED), 1u);
  EXPECT_EQ(x.events(EVENT_UPLOAD_COMPLETED), 1u);
  EXPECT_EQ(x.events(EVENT_UPLOAD_FAILED), 0u);
  EXPECT_TRUE(x.completed("daytona"));
  EXPECT_EQ(f.run(f.queue->pending_upload_count()), 0u);
  auto parts = x.svc.requests_to(kIracingUpload)[0].parts;
  auto file = std::find_if(parts.begin(), parts.end(), [](const test::RecordedPart& p) { return p.name == "ibt"; });
  ASSERT_NE(file, parts.end());
  EXPECT_EQ(file->length, 4096u);
  EXPECT_EQ(f.engine->queued_uploads(), 0u);
  EXPECT_EQ(f.engine->active_uploads(), 0u);
  EXPECT_TRUE(f.engine->inflight_sessions().names().empty());
}

TEST(SyncEngine, ASessionOfferedAgainWhileUploadingIsUploadedOnceAndThenSkipped) {
  test::LogCapture log;
  FlowFixture x;
  auto& f = *x.f;
  f.sign_in();
  x.svc.on("POST", kIracingUpload, test::Answer::json(200, kSuccess).after(400ms));
  x.start();
  x.offer(x.ibt("spa"));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_STARTED));
  x.offer(x.ibt("spa"));
  EXPECT_TRUE(log.wait_for("Skipping duplicate bundle already queued/uploading: spa"));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED));

  // Once completed, a new offer is seen and skipped.
  x.offer(x.ibt("spa"));
  EXPECT_TRUE(log.wait_for("Skipping already uploaded session: spa"));
  EXPECT_TRUE(f.app->wait_for_event(EVENT_NEW_FILE_DETECTED, 3));
  EXPECT_EQ(x.uploads(), 1u);
  EXPECT_EQ(x.events(EVENT_UPLOAD_QUEUED), 1u);
  EXPECT_EQ(x.events(EVENT_UPLOAD_COMPLETED), 1u);
}

TEST(SyncEngine, SignedOutABundleBecomesAPendingRowAndUploadsAfterAWake) {
  test::LogCapture log;
  FlowFixture x;
  auto& f = *x.f;
  x.start();
  x.offer(x.ibt("monza"));
  ASSERT_TRUE(log.wait_for("File detected but user not authenticated. Adding to offline queue."));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_STATUS_CHANGED));
  EXPECT_EQ(f.app->events_named(EVENT_STATUS_CHANGED).back().payload["pending_uploads"], 1);
  EXPECT_EQ(x.events(EVENT_NEW_FILE_DETECTED), 1u);
  EXPECT_EQ(x.events(EVENT_UPLOAD_QUEUED), 0u);
  EXPECT_EQ(x.uploads(), 0u);

  f.sign_in();
  wake_sync_engine(*f.app);
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED));
  EXPECT_TRUE(log.contains("Processing 1 pending upload(s) from queue"));
  EXPECT_EQ(x.uploads(), 1u);
  EXPECT_TRUE(x.completed("monza"));
}

// Incomplete pairs are set aside at once, signed in or not; other shapes pass.
TEST(SyncEngine, IncompleteBundlesAreMarkedUnavailableWhetherSignedInOrNot) {
  for (bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in ? "signed in" : "signed out");
    FlowFixture x;
    auto& f = *x.f;
    if (signed_in) f.sign_in();
    x.start();
    SessionBundle acc{"acc", "lonely", x.files / "lonely.ld", std::nullopt, utc_now()};
    SessionBundle ir = x.ibt("paired");
    ir.secondary_file = x.files / "paired.ldx";
    x.offer(acc);
    x.offer(ir);
    ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_FAILED, 2));
    auto failed = f.app->events_named(EVENT_UPLOAD_FAILED);
    std::set<std::string> errors;
    for (auto& e : failed) {
      EXPECT_EQ(e.payload["permanent"], true);
      errors.insert(e.payload["error"].get<std::string>());
    }
    EXPECT_EQ(errors, (std::set<std::string>{"Par ACC incompleto (.ld sem .ldx)",
                                             "Upload iRacing espera apenas um arquivo .ibt"}));
    EXPECT_TRUE(f.run(f.queue->is_session_unavailable("lonely")));
    EXPECT_TRUE(f.run(f.queue->is_session_unavailable("paired")));
    EXPECT_EQ(x.events(EVENT_UPLOAD_QUEUED), 0u);
  }
}

TEST(SyncEngine, TheTickerBringsADueRowBack) {
  FlowFixture x;
  auto& f = *x.f;
  f.sign_in();
  x.start(200ms);
  f.run(f.queue->insert_offline_row(x.ibt("suzuka")));  // no wake: only the ticker looks
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED));
  EXPECT_TRUE(x.completed("suzuka"));
  EXPECT_EQ(x.uploads(), 1u);
}

// The hand-over records the session; a quit during the upload leaves its pending row, which the
// next start uploads.
TEST(SyncEngine, ARowRecordedAtHandOverAndNeverFinishedIsUploadedByTheNextStart) {
  auto home = std::make_shared<test::TempHome>();
  {
    FlowFixture first(home);
    auto& f = *first.f;
    f.sign_in();
    first.svc.on("POST", kIracingUpload, test::Answer::json(200, kSuccess).after(3s));
    first.start();
    first.offer(first.ibt("imola"));
    ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_STARTED));
    auto rows = f.run(f.queue->fetch_due_pending_rows());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].session_name, "imola");
  }  // the program quits with the upload in flight
  test::LogCapture log;
  FlowFixture next(home);
  auto& f = *next.f;
  f.sign_in();
  next.start();
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED)) << log.text();
  EXPECT_TRUE(log.contains("Processing 1 pending upload(s) from queue"));
  EXPECT_TRUE(next.completed("imola"));
  EXPECT_EQ(next.uploads(), 1u);
}

// A process that died between an AMS2 session file and its row left the file alone, and no scan
// looks at AMS2 files: the next start queues it and uploads it once; a file whose session was
// uploaded already is not sent again, and a later start sends nothing.
TEST(SyncEngine, AnAms2SessionFileWithoutARowIsUploadedOnceByTheNextStart) {
  constexpr const char* kAms2Upload = "/api/client/v1/uploads/ams2-session";
  auto home = std::make_shared<test::TempHome>();
  const fs::path captures = home->app_data() / "ams2_captures";
  const std::vector<RequeueFolder> ams2 = {{captures, ".ams2session.json", "ams2"}};
  const std::string lost = R"({"schema":"orvanta.ams2session.v1","session_key":"ams2_spa__20260301_180405"})";
  test::write_file(captures / "ams2_spa__20260301_180405.ams2session.json", lost);
  test::write_file(captures / "ams2_imola__20260301_170000.ams2session.json", R"({"schema":"orvanta.ams2session.v1"})");
  {
    auto queue = open_upload_queue(home->app_data());
    ASSERT_TRUE(queue) << queue.error().chain();
    test::RawDb((*queue)->path())
        .exec(
            "INSERT INTO upload_queue (sim_id, session_name, primary_file, detected_at, status) VALUES ('ams2', "
            "'ams2_imola__20260301_170000.ams2session', '" +
            (captures / "ams2_imola__20260301_170000.ams2session.json").string() +
            "', '2026-03-01T17:00:00+00:00', 'completed')");
  }
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    test::LogCapture log;
    FlowFixture x(home, ams2);
    auto& f = *x.f;
    x.svc.on("POST", kAms2Upload, test::Answer::json(200, kSuccess));
    f.sign_in();
    x.start();
    if (start == 1) {
      ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED)) << log.text();
      ASSERT_TRUE(f.app->wait_for_event(EVENT_BATCH_COMPLETED)) << log.text();
    }
    ASSERT_TRUE(x.startup_scan_done());
    std::this_thread::sleep_for(300ms);  // room for a second upload, which must not come
    const auto requests = x.svc.requests_to(kAms2Upload);
    ASSERT_EQ(requests.size(), start == 1 ? 1u : 0u) << log.text();
    if (start == 1) {
      auto parts = requests[0].parts;
      auto file = std::find_if(parts.begin(), parts.end(),
                               [](const test::RecordedPart& p) { return p.name == "session"; });
      ASSERT_NE(file, parts.end());
      EXPECT_EQ(file->filename, "ams2_spa__20260301_180405.ams2session.json");
      EXPECT_EQ(file->sha256, test::sha256_hex(lost));
      EXPECT_EQ(x.events(EVENT_UPLOAD_QUEUED), 1u);
    }
    EXPECT_TRUE(x.completed("ams2_spa__20260301_180405.ams2session"));
    EXPECT_EQ(test::RawDb(f.queue->path()).value("SELECT COUNT(*) FROM upload_queue"), "2");
  }
}

// Uploads go on while the queue's file cannot be written: each session is sent once, offered
// again (by a scan, a provider or the pending pass) it is skipped, and once there is room the
// queue records every one of them by itself, so the next start sends none again either.
TEST(SyncEngine, UploadsWhileTheQueueCannotBeWrittenAreRecordedOnceThereIsRoomAndNeverSentAgain) {
  test::FullDiskVfs disk;  // before the queues: their connections open through it
  auto home = std::make_shared<test::TempHome>();
  const std::vector<test::Row> recorded = {{"a", "completed"}, {"b", "completed"}, {"waiting", "completed"}};
  const char* kRows = "SELECT session_name, status FROM upload_queue ORDER BY session_name, id";
  {
    test::LogCapture log;
    FlowFixture x(home);
    auto& f = *x.f;
    f.sign_in();
    f.run(f.queue->insert_offline_row(x.ibt("waiting")));  // its row is on file before the disk fills
    disk.set_full(true);
    x.start();
    x.offer(x.ibt("a"));
    x.offer(x.ibt("b"));
    ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED, 3));
    EXPECT_EQ(log.count("Failed to enqueue bundle: database or disk is full"), 2u) << "the hand-over rows of a and b";

    for (const char* name : {"a", "b", "waiting"}) x.offer(x.ibt(name));
    ASSERT_TRUE(log.wait_for("Skipping already uploaded session: ", test::kPatience, 3));
    EXPECT_TRUE(f.run(f.queue->fetch_due_pending_rows()).empty()) << "the pending pass finds nothing due";
    EXPECT_EQ(f.run(f.queue->pending_upload_count()), 0u);
    EXPECT_EQ(x.uploads(), 3u);
    test::RawDb raw(f.queue->path());
    EXPECT_EQ(raw.query(kRows), (std::vector<test::Row>{{"waiting", "pending"}})) << "nothing stored while full";

    disk.set_full(false);
    EXPECT_TRUE(test::eventually([&] { return raw.query(kRows) == recorded; })) << "caught up without a restart";
    // The line follows the commit that another connection already sees.
    EXPECT_TRUE(log.wait_for("Upload queue caught up: "));
    EXPECT_EQ(x.uploads(), 3u);
  }
  test::LogCapture log;
  FlowFixture next(home);
  auto& f = *next.f;
  f.sign_in();
  next.start();
  for (const char* name : {"a", "b", "waiting"}) next.offer(next.ibt(name));
  ASSERT_TRUE(log.wait_for("Skipping already uploaded session: ", test::kPatience, 3));
  EXPECT_EQ(next.uploads(), 0u);
  EXPECT_EQ(test::RawDb(f.queue->path()).query(kRows), recorded);
}

// A session whose five attempts are spent, detected again, gets the one further attempt and stays
// failed: its own hand-over row (there for crash safety) must not give it attempts afresh.
TEST(SyncEngine, AnExhaustedSessionDetectedAgainGetsOneAttemptAndStaysFailed) {
  test::LogCapture log;
  FlowFixture x;
  auto& f = *x.f;
  f.sign_in();
  x.svc.on("POST", kIracingUpload, test::Answer::json(500, R"({"detail":"boom"})"));
  const auto bundle = x.ibt("monza");
  for (int i = 0; i < 5; ++i) f.run(f.queue->schedule_retry(bundle, "Upload failed: earlier"));
  x.start();
  x.offer(bundle);
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_FAILED));
  ASSERT_TRUE(log.wait_for("Upload abandoned after 6 attempts: monza \xE2\x80\x94 Upload failed (500"));
  EXPECT_EQ(f.app->events_named(EVENT_UPLOAD_FAILED).back().payload["permanent"], true);
  EXPECT_EQ(x.uploads(), 1u);

  // One row, failed with 6 attempts; even with its retry time passed nothing is due.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.queue->path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE upload_queue SET next_retry_at = NULL", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::string> rows;
  auto collect = [](void* out, int, char** values, char**) {
    static_cast<std::vector<std::string>*>(out)->push_back(std::string(values[0]) + "/" + values[1]);
    return 0;
  };
  ASSERT_EQ(sqlite3_exec(db, "SELECT status, attempts FROM upload_queue WHERE session_name = 'monza'", collect, &rows,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{"failed/6"}));
  EXPECT_EQ(f.run(f.queue->get_attempts("monza")), 6u);
  EXPECT_TRUE(f.run(f.queue->fetch_due_pending_rows()).empty());
  EXPECT_EQ(f.run(f.queue->pending_upload_count()), 0u);
}

// A pass takes the ten oldest due rows; rows still on their way are left out of the next pass.
TEST(SyncEngine, APendingPassTakesTheTenOldestAndLeavesOutWhatIsInFlight) {
  test::LogCapture log;
  test::EngineFixture f;
  for (int i = 0; i < 12; ++i)
    f.run(f.queue->insert_offline_row(test::iracing_bundle(fmt::format("r{:02}", i), f.home.root() / "r.ibt")));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(f.queue->path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE upload_queue SET created_at = datetime('2026-01-01', printf('+%d minutes', id))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto upload = std::make_shared<UploadChannel>(f.app->runtime().executor(), BUNDLE_CHANNEL_CAPACITY);

  f.run(process_pending_queue(*f.app, upload));
  EXPECT_TRUE(log.contains("Processing 10 pending upload(s) from queue"));
  std::vector<std::string> names;
  while (upload->try_receive([&](asio::error_code, SessionBundle b) { names.push_back(b.session_name); })) {
  }
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "r00");
  EXPECT_EQ(names.back(), "r09");
  EXPECT_EQ(f.engine->queued_uploads(), 10u);

  f.run(process_pending_queue(*f.app, upload));
  EXPECT_TRUE(log.contains("Pending queue items already in flight"));
  EXPECT_FALSE(upload->ready());
}

// A pass reads the rows while a session is uploading; that upload ends before the pass looks at
// what is in flight (the test's hold between the two). Whatever the end made of its row, the
// session is not handed on again; the due row beside it still is.
TEST(SyncEngine, AnUploadEndingBetweenAPassReadAndItsClaimIsNotSentAgain) {
  struct Case {
    const char* end;
    bool file_there;
    int attempts_before;
    test::Answer answer;
    const char* row_after;  // status/attempts
  };
  const Case cases[] = {
      {"uploaded", true, 0, test::Answer::json(200, kSuccess), "completed/0"},
      {"failed at the last attempt", true, 4, test::Answer::json(500, R"({"detail":"boom"})"), "failed/5"},
      {"due again later", true, 0, test::Answer::json(500, R"({"detail":"boom"})"), "pending/1"},
      {"file gone", false, 0, test::Answer::json(200, kSuccess), "unavailable/5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    test::LogCapture log;
    FlowFixture x;
    auto& f = *x.f;
    f.sign_in();
    x.svc.on("POST", kIracingUpload, c.answer);
    // "a" is on its way: claimed at its hand-over, its row still pending.
    SessionBundle a = x.uploading("a", c.file_there);
    f.run(f.queue->insert_offline_row(x.ibt("b")));
    test::RawDb raw(f.queue->path());
    raw.exec(
        fmt::format("UPDATE upload_queue SET attempts = {}, created_at = '2026-01-01 00:00:00' "
                    "WHERE session_name = 'a'",
                    c.attempts_before));
    int holds = 0;
    auto hold = std::make_shared<PendingPassHold>();
    hold->after_read = [&]() -> rt::Task<void> {
      ++holds;
      co_await process_bundle(*f.app, a);  // the upload ends and lets its claim go
    };
    f.app->manage(hold);
    auto upload = std::make_shared<UploadChannel>(f.app->runtime().executor(), BUNDLE_CHANNEL_CAPACITY);

    f.run(process_pending_queue(*f.app, upload));
    EXPECT_EQ(holds, 1);
    EXPECT_EQ(x.handed_on(*upload), std::vector<std::string>{"b"});
    EXPECT_EQ(x.queued(), std::vector<std::string>{"b"});
    EXPECT_EQ(f.engine->inflight_sessions().names(), std::vector<std::string>{"b"}) << "a's claim given back";
    EXPECT_EQ(raw.query("SELECT status || '/' || attempts FROM upload_queue WHERE session_name = 'a'"),
              std::vector<test::Row>{{c.row_after}});
    EXPECT_TRUE(log.contains("Processing 1 pending upload(s) from queue"));
  }
}

// A bundle is detected again (a scan, a folder event) while its session uploads; that upload ends
// just before the detection's claim (the test's hold). The session is not handed on again,
// whether it ended uploaded or unavailable; a session detected beside it still is.
TEST(SyncEngine, AnUploadEndingJustBeforeADetectionsClaimIsNotSentAgain) {
  struct Case {
    const char* end;
    bool file_there;
    const char* row_after;  // status/attempts
    const char* skip_line;
  };
  const Case cases[] = {
      {"uploaded", true, "completed/0", "Skipping already uploaded session: a"},
      {"file gone", false, "unavailable/5", "Skipping session marked unavailable: a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    test::LogCapture log;
    FlowFixture x;
    auto& f = *x.f;
    f.sign_in();
    // "a" is on its way: claimed at its hand-over, its row still pending.
    SessionBundle a = x.uploading("a", c.file_there);
    std::vector<std::string> held;
    auto hold = std::make_shared<DetectionHold>();
    hold->before_claim = [&](const SessionBundle& b) -> rt::Task<void> {
      held.push_back(b.session_name);
      if (b.session_name == "a") co_await process_bundle(*f.app, a);  // the upload ends and lets its claim go
    };
    f.app->manage(hold);
    auto upload = std::make_shared<UploadChannel>(f.app->runtime().executor(), BUNDLE_CHANNEL_CAPACITY);

    f.run(handle_detected_bundle(*f.app, upload, a));
    f.run(handle_detected_bundle(*f.app, upload, x.ibt("b")));
    EXPECT_EQ(held, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(x.handed_on(*upload), std::vector<std::string>{"b"});
    EXPECT_EQ(x.queued(), std::vector<std::string>{"b"});
    EXPECT_EQ(f.engine->inflight_sessions().names(), std::vector<std::string>{"b"}) << "a's claim given back";
    EXPECT_EQ(x.uploads(), c.file_there ? 1u : 0u);
    test::RawDb raw(f.queue->path());
    EXPECT_EQ(raw.query("SELECT status || '/' || attempts FROM upload_queue WHERE session_name = 'a'"),
              std::vector<test::Row>{{c.row_after}});
    EXPECT_EQ(raw.query("SELECT status FROM upload_queue WHERE session_name = 'b'"),
              std::vector<test::Row>{{"pending"}});
    EXPECT_EQ(log.count(c.skip_line), 1u) << log.text();
  }
}

// At a signed-in start the pending rows are looked at twice (the start's pass and the first
// tick, which comes at once); each session is still enqueued once.
TEST(SyncEngine, AStartWithPendingRowsEnqueuesEachOnce) {
  FlowFixture x;
  auto& f = *x.f;
  f.sign_in();
  x.svc.on("POST", kIracingUpload, test::Answer::json(200, kSuccess).after(200ms));
  f.run(f.queue->insert_offline_row(x.ibt("a")));
  f.run(f.queue->insert_offline_row(x.ibt("b")));
  x.start();
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED, 2));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_BATCH_COMPLETED));
  EXPECT_EQ(x.events(EVENT_UPLOAD_QUEUED), 2u);
  EXPECT_EQ(x.uploads(), 2u);
}

// A sign-in starts the post-login sync: the wake brings the row stored while nobody was signed in
// to the upload, and the scan finds the sessions of the folder that were never uploaded (one
// already uploaded is not one of them); every one is uploaded once, with the new token.
TEST(SyncEngine, ASignInWakesTheEngineScansTheFoldersAndUploadsWhatItFound) {
  test::LogCapture log;
  FlowFixture x;
  auto& f = *x.f;
  f.app->manage<platform::DataProtection>(std::make_shared<platform::AesGcmProtection>(
      std::make_unique<test::FakeKeyStore>(std::make_shared<test::FakeKeyStoreState>())));
  x.start();  // signed out; the iRacing folder is not watched
  x.offer(x.ibt("monza"));
  ASSERT_TRUE(log.wait_for("File detected but user not authenticated. Adding to offline queue."));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_STATUS_CHANGED));
  ASSERT_TRUE(x.startup_scan_done());  // the folder below is the sign-in's scan's to find

  const fs::path ir = f.home.root() / "iracing";
  for (const char* name : {"spa", "suzuka", "imola"}) test::write_aged(ir / (std::string(name) + ".ibt"), name, 600s);
  f.run(f.queue->mark_completed(test::iracing_bundle("imola", ir / "imola.ibt")));
  f.set_settings([&](AppSettings& s) {
    s.iracing_enabled = true;
    s.iracing_watch_path = ir.string();
  });
  EXPECT_EQ(x.uploads(), 0u);

  x.svc.on(
      "POST", "/api/client/v1/auth/login",
      test::Answer::json(
          200,
          R"({"access_token":"tok-9","token_type":"bearer","user":{"id":7,"email":"ana@example.com","name":"Ana"}})"));
  auto answer = test::call_command(
      *f.app, commands::dispatch_command, "cmd_login",
      {{"payload", {{"email", "ana@example.com"}, {"password", "pw"}, {"api_url", x.svc.base_url()}}}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["success"], true);

  ASSERT_TRUE(log.wait_for("Post-login sync queued 2 file(s)"));
  EXPECT_TRUE(log.contains("orvanta_client_lib::providers::engine: Post-login sync queued 2 file(s)")) << log.text();
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED, 3));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_BATCH_COMPLETED));
  EXPECT_TRUE(log.contains("Processing 1 pending upload(s) from queue"));
  std::multiset<std::string> uploaded;
  for (const auto& r : x.svc.requests_to(kIracingUpload)) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-9");
    for (const auto& part : r.parts)
      if (!part.filename.empty()) uploaded.insert(part.filename);
  }
  EXPECT_EQ(uploaded, (std::multiset<std::string>{"monza.ibt", "spa.ibt", "suzuka.ibt"}));
  for (const char* name : {"monza", "spa", "suzuka"}) EXPECT_TRUE(x.completed(name)) << name;
}

// More sessions than the upload channel holds, offered while the first upload is slow: the ones
// that find the channel full wait in line, every session is uploaded exactly once, and the
// counters come back to zero.
TEST(SyncEngine, ABacklogLongerThanTheChannelIsUploadedOnceEach) {
  FlowFixture x;
  auto& f = *x.f;
  f.sign_in();
  x.svc.push("POST", kIracingUpload, test::Answer::json(200, kSuccess).after(300ms));
  x.start();
  constexpr int kSessions = 3 * static_cast<int>(BUNDLE_CHANNEL_CAPACITY);
  for (int i = 0; i < kSessions; ++i) x.offer(x.ibt(fmt::format("b{:03}", i)));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_UPLOAD_COMPLETED, kSessions, 60s));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_BATCH_COMPLETED));
  std::vector<std::string> queued, started;
  for (auto& e : f.app->events_named(EVENT_UPLOAD_QUEUED)) queued.push_back(e.payload["session_name"]);
  for (auto& e : f.app->events_named(EVENT_UPLOAD_STARTED)) started.push_back(e.payload["session_name"]);
  EXPECT_EQ(queued.size(), static_cast<size_t>(kSessions));
  std::sort(queued.begin(), queued.end());
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, queued);  // each queued session started once
  EXPECT_EQ(x.uploads(), static_cast<size_t>(kSessions));
  EXPECT_EQ(f.engine->queued_uploads(), 0u);
  EXPECT_EQ(f.engine->active_uploads(), 0u);
  EXPECT_EQ(f.run(f.queue->pending_upload_count()), 0u);
}

// A folder of sessions found by the start-up scan goes on a batch at a time: the sessions waiting
// for the worker stay within two batches however large the folder, and each is uploaded once.
TEST(SyncEngine, AFolderScannedAtStartIsUploadedOnceEachWithABoundedWait) {
  FlowFixture x;
  auto& f = *x.f;
  const fs::path ir = f.home.root() / "iracing";
  constexpr size_t kSessions = 5 * SCAN_BATCH;
  for (size_t i = 0; i < kSessions; ++i) test::write_aged(ir / fmt::format("s{:03}.ibt", i), "ibt", 600s);
  f.set_settings([&](AppSettings& s) {
    s.iracing_enabled = true;
    s.iracing_watch_path = ir.string();
  });
  f.sign_in();
  x.svc.on("POST", kIracingUpload, test::Answer::json(200, kSuccess).after(10ms));
  x.start();
  size_t most_waiting = 0;
  ASSERT_TRUE(test::eventually(
      [&] {
        const size_t queued = x.events(std::string(EVENT_UPLOAD_QUEUED)),
                     done = x.events(std::string(EVENT_UPLOAD_COMPLETED));
        most_waiting = std::max(most_waiting, queued - std::min(queued, done));
        return done >= kSessions;
      },
      120s));
  ASSERT_TRUE(f.app->wait_for_event(EVENT_BATCH_COMPLETED));
  EXPECT_LE(most_waiting, 2 * SCAN_BATCH);
  std::vector<std::string> queued = x.queued();
  std::sort(queued.begin(), queued.end());
  std::vector<std::string> expected;
  for (size_t i = 0; i < kSessions; ++i) expected.push_back(fmt::format("s{:03}", i));
  EXPECT_EQ(queued, expected);  // each session queued once
  EXPECT_EQ(x.uploads(), kSessions);
  for (const auto& name : expected) EXPECT_TRUE(x.completed(name)) << name;
  EXPECT_EQ(f.run(f.queue->pending_upload_count()), 0u);
}
