// The upload of one bundle: its three exits, the failure classes, the counters, the events and the
// notifications, with the fake service, a real queue file and real session files.
#include <gtest/gtest.h>

#include "api/upload.hpp"
#include "providers/engine/upload_flow.hpp"
#include "providers/engine/upload_outcome.hpp"
#include "state/persistence.hpp"
#include "echo_forms.hpp"
#include "log_capture.hpp"
#include "upload_fixture.hpp"

using namespace kv;
using kv::test::Answer;
using kv::test::kPrefix;

namespace {

// Drives one session bundle through process_bundle against the fake service `svc`, with a real
// queue database and a real settings file under the test home. Each test scripts the service's
// answers first, then calls process, then checks the same outcome from several sides: the ordered
// event names and payloads, the engine's error and counters, the queue row, the notifications, the
// log and the files on disk. The fixture resets nothing between the cases of a table, so each loop
// clears events and the service itself. The last test checks the text classifiers on their own,
// with no service at all.
std::string path_of(const std::string& endpoint) { return std::string(kPrefix) + endpoint; }
// The endpoint that every iRacing bundle posts to, used both to script answers and to read back
// the requests that were sent.
const std::string kIracingPost = path_of("/uploads/iracing-ibt");

// Every text of a JSON value, one a line, as it reads (unescaped).
std::string strings_of(const nlohmann::ordered_json& j) {
  // Strings yield themselves with a newline. Objects and arrays recurse over their values only, so
  // keys are skipped. Numbers, booleans and null yield nothing. A token hidden in a nested payload
  // is then found as plain text, without JSON escaping in the way.
  if (j.is_string()) return j.get<std::string>() + "\n";
  std::string out;
  if (j.is_structured())
    for (const auto& item : j) out += strings_of(item);
  return out;
}

// ordered_json keeps insertion order, so comparing this list checks both which keys a payload has
// and their order. Calling key() on a non-object throws.
std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

class UploadFlowTest : public kv::test::UploadTest {
 protected:
  // Hands the bundle to the fixture's accept, then drives the process_bundle task to its end with
  // run. Every check after it therefore sees a finished flow, never a flow half way through.
  void process(const SessionBundle& b) {
    accept(b);
    run(process_bundle(*app, b));
  }
  // Title and body pairs, in the order the recording notifier showed them. The list grows across
  // the cases of a table because nothing clears it.
  std::vector<std::pair<std::string, std::string>> notifications() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& n : app->recording_notifier().shown()) out.emplace_back(n.title, n.body);
    return out;
  }
  // Gives the payload of the latest event with that name, or a null JSON value when there is none.
  // A check against a missing event then fails on its value instead of crashing.
  nlohmann::ordered_json last(const std::string& event) const {
    auto all = app->events_named(event);
    return all.empty() ? nlohmann::ordered_json() : all.back().payload;
  }
  // Whatever the exit, the session must leave the in-flight set and the engine must be idle.
  // Otherwise later bundles would be blocked.
  void expect_released(const SessionBundle& b) {
    EXPECT_FALSE(sync->inflight_sessions().contains(b.session_name));
    EXPECT_EQ(sync->active_uploads(), 0u);
    EXPECT_FALSE(sync->upload_in_progress());
  }
};

// One POST answered with success. The flow should emit exactly five events, fill the normalised
// response and record the upload in the row, the counters and the settings file.
TEST_F(UploadFlowTest, DirectSuccessEventsPayloadsAndRecords) {
  auto b = iracing_bundle("race_1");
  svc.push("POST", kIracingPost, Answer::json(200, R"({"status":"success","session_id":77,"message":"ok"})"));
  process(b);

  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"sync:upload_started", "sync:storage_quota_exhausted", "sync:upload_completed",
                                      "sync:status_changed", "sync:batch_completed"}));
  auto started = last("sync:upload_started");
  EXPECT_EQ(keys_of(started),
            (std::vector<std::string>{"sim_id", "session_name", "primary_file", "secondary_file", "detected_at"}));
  EXPECT_EQ(started["primary_file"], b.primary_file.string());
  // A success emits the quota event with false even when the flag was already clear, and it does
  // so before upload_completed.
  EXPECT_EQ(last("sync:storage_quota_exhausted"), (nlohmann::ordered_json{{"exhausted", false}}));
  auto completed = last("sync:upload_completed");
  EXPECT_EQ(keys_of(completed), (std::vector<std::string>{"bundle", "response"}));
  // The bundle inside upload_completed lists its keys in alphabetical order, not in the order of
  // the started payload. Both orders are checked exactly.
  EXPECT_EQ(keys_of(completed["bundle"]),
            (std::vector<std::string>{"detected_at", "primary_file", "secondary_file", "session_name", "sim_id"}));
  // An iRacing bundle has one file, so its second slot serialises as null rather than being left
  // out.
  EXPECT_TRUE(completed["bundle"]["secondary_file"].is_null());
  // The answer carried only three fields, yet the response always holds all nine keys. The ones
  // the service did not send are filled in by the flow.
  EXPECT_EQ(keys_of(completed["response"]),
            (std::vector<std::string>{"action_required", "circuit", "laps_detected", "message", "session_id",
                                      "session_key", "source_files", "status", "upload_id"}));
  EXPECT_EQ(completed["response"]["session_id"], 77);
  EXPECT_EQ(completed["response"]["status"], "success");
  // An idle engine reports upload_in_progress as null, not false.
  EXPECT_EQ(last("sync:status_changed"),
            (nlohmann::ordered_json{{"pending_uploads", 0}, {"queued_uploads", 0}, {"upload_in_progress", nullptr}}));
  EXPECT_EQ(last("sync:batch_completed"), (nlohmann::ordered_json{{"total_uploaded_session", 1}}));
  EXPECT_EQ(notifications(), (std::vector<std::pair<std::string, std::string>>{
                                 {"Upload concluído", "race_1 enviado com sucesso"},
                                 {"Sincronização concluída", "1 arquivo(s) enviado(s) nesta sessão"}}));

  EXPECT_EQ(row("race_1")->status, "completed");
  EXPECT_EQ(state->files_uploaded_session_for("iracing"), 1u);
  EXPECT_EQ(state->files_uploaded_total_for("iracing"), 1u);
  ASSERT_TRUE(state->last_upload_at_for("iracing"));
  // The settings store on disk keeps the per-sim last upload time as the RFC 3339 form of the same
  // time held in memory.
  auto saved = nlohmann::json::parse(kv::test::read_file(home.app_data() / SETTINGS_STORE));
  EXPECT_EQ(saved["upload_stats"]["iracing"], format_rfc3339(*state->last_upload_at_for("iracing")));
  EXPECT_FALSE(sync->last_error());
  expect_released(b);
}

// The POST only queues the upload with id 5. The flow then polls /uploads/5/status, gets
// processing first and duplicate second, and emits three progress events before the quota event.
TEST_F(UploadFlowTest, ProcessingFollowedToSuccessReportsProgress) {
  auto b = acc_bundle("acc_9");
  svc.push("POST", path_of("/uploads/acc-ld"), Answer::json(200, R"({"status":"queued","upload_id":5})"));
  svc.push("GET", path_of("/uploads/5/status"), Answer::json(200, R"({"status":"processing"})"));
  svc.push("GET", path_of("/uploads/5/status"), Answer::json(200, R"({"status":"duplicate","session_id":3})"));
  process(b);
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"sync:upload_started", "sync:upload_progress", "sync:upload_progress",
                                      "sync:upload_progress", "sync:storage_quota_exhausted", "sync:upload_completed",
                                      "sync:status_changed", "sync:batch_completed"}));
  auto response = last("sync:upload_completed")["response"];
  EXPECT_EQ(response["status"], "duplicate");
  // The answer had no message, so the flow supplies its own text for a duplicate. It also marks
  // that action is required and keeps the upload_id taken from the POST answer.
  EXPECT_EQ(response["message"], "Sessão já existente");
  EXPECT_EQ(response["action_required"], true);
  EXPECT_EQ(response["upload_id"], 5);
  // A duplicate counts as an upload like any success.
  EXPECT_EQ(row("acc_9")->status, "completed");
  EXPECT_EQ(state->files_uploaded_session_for("acc"), 1u);
  EXPECT_EQ(notifications().front().second, "acc_9 enviado com sucesso");
}

// A proxy or a debug server that echoes the request quotes its bearer token; no text built from
// such an answer keeps it: the event, the engine's last error, the queue row, the notification, the log.
TEST_F(UploadFlowTest, FailureTextsThatEchoTheRequestCarryNoToken) {
  // Captures the log for the whole test. In the first loop it is never cleared, so the check after
  // that loop covers all four cases together.
  test::LogCapture log;
  const std::string bearer = std::string("Authorization: Bearer ") + test::kToken;
  struct Case {
    const char* session;
    Answer post;
    std::optional<Answer> status;  // the status poll's answer, for an accepted upload
    std::string error;             // the whole text, or its end after a reader's own words
    // Set when the service answered 200 with a body the flow cannot read. The error then starts
    // with the flow's own words, so only its end, the quoted body, is compared.
    bool error_is_end = false;
  } cases[] = {
      {"proxy", Answer::text(502, "echo: POST; " + bearer + "; X-Client-Source: desktop_client"), std::nullopt,
       "Upload failed (502 Bad Gateway): echo: POST; Authorization: Bearer ***; X-Client-Source: desktop_client"},
      {"json", Answer::json(400, R"({"headers":{"Authorization":"Bearer )" + std::string(test::kToken) + R"("}})"),
       std::nullopt, R"(Upload failed (400 Bad Request): {"headers":{"Authorization":"Bearer ***"}})"},
      {"ok_but_echo", Answer::text(200, bearer), std::nullopt, " — body: Authorization: Bearer ***", true},
      {"poll", Answer::json(200, R"({"status":"queued","upload_id":5})"), Answer::text(500, bearer),
       "Upload status HTTP 500 Internal Server Error: Authorization: Bearer ***"},
  };
  // Each case starts from no events and no scripted answers. The poll answer is only needed where
  // the POST answered queued with upload_id 5.
  for (auto& c : cases) {
    SCOPED_TRACE(c.session);
    app->clear_events();
    svc.reset();
    svc.push("POST", kIracingPost, std::move(c.post));
    if (c.status) svc.on("GET", path_of("/uploads/5/status"), *c.status);
    process(iracing_bundle(c.session));
    const std::string error = last("sync:upload_failed")["error"];
    if (c.error_is_end) {
      EXPECT_TRUE(error.ends_with(c.error)) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    // The one masked text must appear unchanged in four places: the engine's last error, the row's
    // failure reason, the failure notification and the log.
    EXPECT_EQ(sync->last_error(), error);
    EXPECT_EQ(row(c.session)->failure_reason, error);
    // The batch notification always follows the failure's, so the failure's is second from the
    // end.
    EXPECT_EQ(notifications().at(notifications().size() - 2).second, std::string(c.session) + " — " + error);
    EXPECT_TRUE(log.contains(error)) << log.text();
  }
  EXPECT_FALSE(log.contains(test::kToken)) << log.text();
  // Masking touches only the texts built from answers. The request itself still carried the real
  // token.
  ASSERT_FALSE(svc.requests_to(kIracingPost).empty());
  EXPECT_EQ(svc.requests_to(kIracingPost).back().header("Authorization"), "Bearer " + std::string(test::kToken));

  // A token holding '/' and '+', echoed in each form, in each text an upload builds from an answer:
  // the failure, the excerpt of an unreadable answer (the token across its cut), the duplicate's
  // message, the processing poll's message and its failure.
  const std::string token = "kv/Tok+en/Ab1+Cd2/Ef3+Gh4/Ij5+Kl6/Mn7+Op8==";
  // Swaps in a token with '/', '+' and '=' while keeping the same user, so every upload below
  // sends this token and each echo form spells it differently.
  state->set_auth_session(token, state->read_auth_session().user);
  // 473 filler characters plus "Bearer " make 480, so the echoed token starts at character 480.
  // The cut of the excerpt at 500 then falls 20 characters into it.
  const std::string filler(480, 'e');  // the token's copy begins 20 characters before the cut
  const std::string tail(600, 'y');
  // Numbers each upload so that every combination of form and place gets its own queue row.
  int n = 0;
  for (const test::EchoForm& form : test::echo_forms()) {
    const std::string echoed = form.of(token);
    const std::string sent = "Bearer " + echoed;
    for (const char* place : {"failure", "excerpt", "duplicate", "poll", "poll failure"}) {
      SCOPED_TRACE(std::string(form.name) + " in the " + place);
      const std::string session = "echo_" + std::to_string(++n);
      app->clear_events();
      svc.reset();
      // Cleared per upload so the log checks below see only this upload's lines.
      log.clear();
      const std::string p = place;
      if (p == "failure") {
        svc.push("POST", kIracingPost, Answer::text(502, "echo: " + sent + "; X-Client-Source: desktop_client"));
      } else if (p == "excerpt") {
        svc.push("POST", kIracingPost, Answer::text(200, filler.substr(0, 473) + sent + tail));
      } else if (p == "duplicate") {
        svc.push(
            "POST", kIracingPost,
            Answer::json(
                200,
                nlohmann::json{{"status", "duplicate"}, {"session_id", 3}, {"message", "Já existe: " + sent}}.dump()));
      } else {
        svc.push("POST", kIracingPost, Answer::json(200, R"({"status":"queued","upload_id":5})"));
        // In the poll place the status goes processing with a message, then success. In the poll
        // failure place the first status is already failed, carrying its error.
        const nlohmann::json status = p == "poll" ? nlohmann::json{{"status", "processing"},
                                                                   {"message", "A processar: " + sent}}
                                                  : nlohmann::json{{"status", "failed"}, {"error", "Falhou: " + sent}};
        svc.push("GET", path_of("/uploads/5/status"), Answer::json(200, status.dump()));
        // The standing success answer is reached only after the one-off status pushed above has
        // been taken.
        svc.on("GET", path_of("/uploads/5/status"), Answer::json(200, R"({"status":"success","session_id":9})"));
      }
      process(iracing_bundle(session));
      EXPECT_EQ(svc.requests_to(kIracingPost).at(0).header("Authorization"), "Bearer " + token);
      // The duplicate and poll places end in success, so they have no reason and read as empty.
      const std::string reason = row(session)->failure_reason.value_or("");
      if (p == "failure") {
        EXPECT_EQ(reason, "Upload failed (502 Bad Gateway): echo: Bearer ***; X-Client-Source: desktop_client");
      } else if (p == "excerpt") {
        // The whole token is replaced before the cut, though it runs past character 500. The
        // excerpt is then 473 + 10 ("Bearer ***") + 17 tail characters, which makes 500.
        EXPECT_TRUE(reason.ends_with(" — body: " + filler.substr(0, 473) + "Bearer ***" + tail.substr(0, 500 - 483)))
            << reason;
      } else if (p == "poll failure") {
        EXPECT_EQ(reason, "Falhou: Bearer ***");
      } else if (p == "duplicate") {
        EXPECT_EQ(last("sync:upload_completed")["response"]["message"], "Já existe: Bearer ***");
        // A duplicate writes two log lines, and both must quote the masked message.
        EXPECT_TRUE(log.contains("Duplicate session on server (session_id=3): Já existe: Bearer ***")) << log.text();
        EXPECT_TRUE(log.contains("Session already on server (duplicate): Já existe: Bearer ***")) << log.text();
      } else {
        // Progress event 1 is the one built from the processing poll, whose message is echoed.
        EXPECT_EQ(app->events_named("sync:upload_progress").at(1).payload["message"], "A processar: Bearer ***");
        EXPECT_TRUE(log.contains("Upload poll upload_id=5: status=processing — A processar: Bearer ***")) << log.text();
      }
      // Only these three places fail. For each, the event, the row and the log must carry the same
      // reason.
      if (p == "failure" || p == "excerpt" || p == "poll failure") {
        ASSERT_FALSE(reason.empty());
        EXPECT_EQ(last("sync:upload_failed")["error"], reason);
        EXPECT_TRUE(log.contains(reason)) << log.text();
      }
      std::string events;
      for (const auto& e : app->events()) events += strings_of(e.payload);
      // The queue database and its write-ahead log are read raw. The WAL must be non-empty, or its
      // check would pass without looking at anything.
      const std::string db = test::read_file(home.app_data() / "upload_queue.db");
      const std::string wal = test::read_file(home.app_data() / "upload_queue.db-wal");
      ASSERT_FALSE(wal.empty());
      // Every spelling of the token, not just the form echoed here, must be absent from the log,
      // the events and both queue files.
      for (const std::string& copy : test::every_form_of({token})) {
        EXPECT_FALSE(log.contains(copy)) << copy << "\n" << log.text();
        EXPECT_EQ(events.find(copy), std::string::npos) << copy << "\n" << events;
        EXPECT_EQ(db.find(copy), std::string::npos) << copy;
        EXPECT_EQ(wal.find(copy), std::string::npos) << copy;
      }
    }
  }
}

// Each HTTP failure has its expected text, whether it is permanent, the row status it leaves and
// whether it marks storage as full. Permanent failures leave the row unavailable and the others
// leave it pending.
TEST_F(UploadFlowTest, FailureClasses) {
  const std::string unprocessable = "Upload failed (422 Unprocessable Entity): {\"detail\":\"sem voltas\"}";
  struct Case {
    const char* session;
    Answer answer;
    std::string error;
    bool permanent;
    const char* row_status;
    bool storage_full;
  } cases[] = {
      {"s422", Answer::json(422, R"({"detail":"sem voltas"})"), unprocessable, true, "unavailable", false},
      {"s413", Answer::text(413, "too big"), api::proxy_limit_message(), true, "unavailable", false},
      {"s400", Answer::text(400, "bad request"), "Upload failed (400 Bad Request): bad request", false, "pending",
       false},
      {"s507", Answer::text(507, "Armazenamento do Workspace cheio"),
       "Upload failed (507 Insufficient Storage): Armazenamento do Workspace cheio", false, "pending", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.session);
    app->clear_events();
    // Cleared per case so that the 507 case's flag cannot carry into a later one.
    sync->set_storage_quota_exhausted(false);
    auto b = iracing_bundle(c.session);
    svc.push("POST", kIracingPost, std::move(c.answer));
    process(b);
    auto failed = last("sync:upload_failed");
    EXPECT_EQ(failed["error"], c.error);
    EXPECT_EQ(failed["permanent"], c.permanent);
    EXPECT_EQ(failed["bundle"]["session_name"], c.session);
    EXPECT_EQ(sync->last_error(), c.error);
    EXPECT_EQ(sync->storage_quota_exhausted(), c.storage_full);
    // The quota event is only emitted when a failure names full storage. Any other failure emits
    // none.
    EXPECT_EQ(app->events_named("sync:storage_quota_exhausted").size(), c.storage_full ? 1u : 0u);
    if (c.storage_full) {
      EXPECT_EQ(last("sync:storage_quota_exhausted")["exhausted"], true);
    }
    auto r = row(c.session);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.row_status);
    EXPECT_EQ(r->failure_reason, c.error);
    // The failure's notification, then the batch's (nothing is left due).
    auto shown = notifications();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[shown.size() - 2],
              std::make_pair(std::string("Upload falhou"), std::string(c.session) + " — " + c.error));
    EXPECT_EQ(shown.back().first, "Sincronização concluída");
    EXPECT_TRUE(app->events_named("sync:upload_completed").empty());
    expect_released(b);
  }
  // The next success clears the storage flag and says so.
  sync->set_storage_quota_exhausted(true);
  app->clear_events();
  svc.push("POST", kIracingPost, Answer::json(200, R"({"status":"success"})"));
  process(iracing_bundle("after"));
  EXPECT_FALSE(sync->storage_quota_exhausted());
  EXPECT_EQ(last("sync:storage_quota_exhausted")["exhausted"], false);
  // Only this success counts. None of the four failures above added to the session counter.
  EXPECT_EQ(state->files_uploaded_session_for("iracing"), 1u);
}

// A 500 is normally retried. Four earlier retries bring the attempts to 4, so this fifth failure
// is made permanent and leaves the row failed instead of unavailable.
TEST_F(UploadFlowTest, RetriesBackOffUntilTheFifthAttemptFails) {
  auto b = iracing_bundle("flaky");
  for (int i = 0; i < 4; ++i) run(queue->schedule_retry(b, "earlier"));
  ASSERT_EQ(run(queue->get_attempts("flaky")), 4u);
  svc.push("POST", kIracingPost, Answer::text(500, "oops"));
  process(b);
  EXPECT_EQ(last("sync:upload_failed")["permanent"], true);
  EXPECT_EQ(row("flaky")->status, "failed");
  EXPECT_EQ(row("flaky")->attempts, 5u);
  // A first failure is retried later, not at once.
  auto fresh = iracing_bundle("fresh");
  // The same kind of failure on a first attempt is not permanent. It leaves the row pending with
  // one attempt.
  svc.push("POST", kIracingPost, Answer::text(503, "later"));
  process(fresh);
  EXPECT_EQ(last("sync:upload_failed")["permanent"], false);
  EXPECT_EQ(row("fresh")->status, "pending");
  EXPECT_EQ(row("fresh")->attempts, 1u);
  // The pending row is not yet due for its retry, so nothing counts as pending now.
  EXPECT_EQ(run(queue->pending_upload_count()), 0u);
  // Nothing left in progress, queued or due: the batch check speaks after each attempt.
  EXPECT_EQ(app->events_named("sync:batch_completed").size(), 2u);
}

TEST_F(UploadFlowTest, TimeLimitCancelsTheUploadAtOnce) {
  struct Case {
    const char* session;
    bool during_processing;
  } cases[] = {{"slow_post", false}, {"slow_processing", true}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.session);
    // The upload limit is 300 ms and the processing limit 60 s. The processing case can then only
    // end in time through the upload limit.
    api::UploadTiming short_limit = timing;
    short_limit.upload_timeout = std::chrono::milliseconds(300);
    short_limit.processing_max_wait = std::chrono::seconds(60);
    *app->state<api::UploadTiming>() = short_limit;
    if (c.during_processing) {
      svc.push("POST", kIracingPost, Answer::json(200, R"({"status":"processing","upload_id":1})"));
      svc.on("GET", path_of("/uploads/1/status"), Answer::json(200, R"({"status":"processing"})"));
    } else {
      // The success answer is held back for kPatience, longer than the test allows the whole run
      // to take.
      svc.push("POST", kIracingPost, Answer::json(200, R"({"status":"success"})").after(test::kPatience));
    }
    auto b = iracing_bundle(c.session);
    auto begun = std::chrono::steady_clock::now();
    process(b);
    // Ended by the upload's limit: neither the slow answer nor the processing limit was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, test::kPatience);
    // The expected text is built from the same 300 ms limit. A timeout is not permanent and leaves
    // the row pending.
    const std::string text = upload_timeout_text(std::chrono::milliseconds(300));
    EXPECT_EQ(sync->last_error(), text);
    EXPECT_EQ(last("sync:upload_failed")["permanent"], false);
    EXPECT_EQ(row(c.session)->status, "pending");
    expect_released(b);
  }
  // The text for the default limit reads 1200s.
  EXPECT_EQ(upload_timeout_text(api::UPLOAD_TIMEOUT),
            "Timeout após 1200s — upload cancelado (sessões grandes demoram vários minutos no servidor)");
}

// Each bundle below has a missing, wrong-kind or extra file. Every one must fail permanently as
// unavailable before any request is sent or any notification is shown.
TEST_F(UploadFlowTest, MissingOrIncompleteFilesAreSetAsideWithoutAnUpload) {
  auto gone = iracing_bundle("gone");
  std::filesystem::remove(gone.primary_file);
  auto acc = acc_bundle("pair");
  // An ACC bundle whose .ldx was removed fails on the second file.
  std::filesystem::remove(*acc.secondary_file);
  auto folder_instead = iracing_bundle("dir");
  std::filesystem::remove(folder_instead.primary_file);
  std::filesystem::create_directory(folder_instead.primary_file);
  auto no_ldx = acc_bundle("half");
  // An ACC bundle with no second file at all gets the incomplete-pair message.
  no_ldx.secondary_file.reset();
  // Entries that are not regular files count as missing: a FIFO, a link to a file elsewhere, and
  // an AMS2 file looked for beside its stored path that is a FIFO.
  auto fifo = iracing_bundle("fifo");
  std::filesystem::remove(fifo.primary_file);
  kv::test::make_fifo(fifo.primary_file);
  auto fifo_ldx = acc_bundle("fifo_pair");
  std::filesystem::remove(*fifo_ldx.secondary_file);
  kv::test::make_fifo(*fifo_ldx.secondary_file);
  auto link = iracing_bundle("link");
  std::filesystem::remove(link.primary_file);
  kv::test::write_file(home.root() / "secret.txt", "secret");
  std::filesystem::create_symlink(home.root() / "secret.txt", link.primary_file);
  // The stored path points to a name that does not exist. A FIFO sits at the name built from the
  // session name, and the error names the stored path.
  auto moved_ams2 = ams2_bundle("20260301_180405.ams2session");
  std::filesystem::remove(moved_ams2.primary_file);
  kv::test::make_fifo(folder / "20260301_180405.ams2session.json");
  moved_ams2.primary_file = folder / "stored_name.ams2session.json";
  // A second file beside a one-file session.
  auto ibt_pair = iracing_bundle("ibt_pair");
  // One-file sims reject a bundle that carries a second file.
  ibt_pair.secondary_file = acc.primary_file;
  auto ams2_pair = ams2_bundle("ams2_pair.ams2session");
  ams2_pair.secondary_file = acc.primary_file;
  struct Case {
    SessionBundle bundle;
    std::string error;
  } cases[] = {
      {gone, "Ficheiro de telemetria não encontrado: " + gone.primary_file.string()},
      {acc, "Ficheiro complementar não encontrado: " + acc.secondary_file->string()},
      {folder_instead, "Ficheiro de telemetria não encontrado: " + folder_instead.primary_file.string()},
      {no_ldx, "Par ACC incompleto (.ld sem .ldx no mesmo diretório)"},
      {fifo, "Ficheiro de telemetria não encontrado: " + fifo.primary_file.string()},
      {fifo_ldx, "Ficheiro complementar não encontrado: " + fifo_ldx.secondary_file->string()},
      {link, "Ficheiro de telemetria não encontrado: " + link.primary_file.string()},
      {moved_ams2, "Ficheiro de telemetria não encontrado: " + moved_ams2.primary_file.string()},
      {ibt_pair, "Upload iRacing espera apenas um arquivo .ibt"},
      {ams2_pair, "Upload AMS2 espera apenas um arquivo .ams2session.json"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.bundle.session_name);
    app->clear_events();
    process(c.bundle);
    // Only two events: no upload_started, and no batch check after a file failure.
    EXPECT_EQ(event_names(), (std::vector<std::string>{"sync:upload_failed", "sync:status_changed"}));
    EXPECT_EQ(last("sync:upload_failed")["error"], c.error);
    EXPECT_EQ(last("sync:upload_failed")["permanent"], true);
    EXPECT_EQ(row(c.bundle.session_name)->status, "unavailable");
    EXPECT_EQ(row(c.bundle.session_name)->failure_reason, c.error);
    expect_released(c.bundle);
  }
  // No bundle in the whole table reached the service or the notifier.
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_TRUE(notifications().empty());
}

// The file on disk now differs from the bundle's path only in letter case. The upload uses the
// name as it is on disk, both in the file part of the request and in the started event.
TEST_F(UploadFlowTest, FileRenamedInLetterCaseIsUploaded) {
  auto b = iracing_bundle("Race_2");
  auto renamed = folder / "RACE_2.IBT";
  std::filesystem::rename(b.primary_file, renamed);
  svc.push("POST", kIracingPost, Answer::json(200, R"({"status":"success"})"));
  process(b);
  ASSERT_EQ(svc.requests().size(), 1u);
  EXPECT_EQ(svc.requests()[0].parts[2].filename, "RACE_2.IBT");
  EXPECT_EQ(last("sync:upload_started")["primary_file"], renamed.string());
  EXPECT_EQ(row("Race_2")->status, "completed");
}

// With no session, the flow emits started and then failed without a permanent key. It keeps the
// row pending with no attempt counted, sends nothing and shows no notification.
TEST_F(UploadFlowTest, SignedOutBundleIsKeptAsAPendingRow) {
  auto b = ams2_bundle("20260301_180405.ams2session");
  sign_out();
  process(b);
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"sync:upload_started", "sync:upload_failed", "sync:status_changed"}));
  auto failed = last("sync:upload_failed");
  EXPECT_EQ(failed["error"], "Sessão expirada — faça login novamente");
  EXPECT_FALSE(failed.contains("permanent"));
  EXPECT_EQ(row(b.session_name)->status, "pending");
  EXPECT_EQ(row(b.session_name)->attempts, 0u);
  EXPECT_EQ(last("sync:status_changed")["pending_uploads"], 1);
  EXPECT_TRUE(svc.requests().empty());
  EXPECT_TRUE(notifications().empty());
  expect_released(b);
}

// With show_notifications off, the upload still completes, but nothing is shown.
TEST_F(UploadFlowTest, NotificationsFollowTheSetting) {
  AppSettings quiet = state->read_settings();
  quiet.show_notifications = false;
  state->replace_settings(quiet);
  svc.push("POST", kIracingPost, Answer::json(200, R"({"status":"success"})"));
  process(iracing_bundle("quiet"));
  EXPECT_EQ(row("quiet")->status, "completed");
  EXPECT_TRUE(notifications().empty());
}

// The classifiers match words anywhere in the text, regardless of letter case. A 400 inside the
// engine's own "Upload failed" form is not permanent, while another 400 text is. "storage quota"
// alone does not name full storage.
TEST(FailureKinds, WordLists) {
  struct Case {
    const char* text;
    bool permanent;
    bool storage_full;
  } cases[] = {
      {"Failed to open telemetry file: /x", true, false},
      {"ARQUIVO DE TELEMETRIA NÃO ENCONTRADO", true, false},
      {"No such file or directory (os error 2)", true, false},
      {"Upload failed (422 Unprocessable Entity): ", true, false},
      {"UNPROCESSABLE", true, false},
      {"something 413 something", true, false},
      {"over the 100 MB limit", true, false},
      {"Nenhuma VOLTA VÁLIDA", true, false},
      {"HTTP 400 from proxy", true, false},
      {"Upload failed (400 Bad Request): x", false, false},
      {"Upload failed (500 Internal Server Error): ", false, false},
      {"Upload request failed", false, false},
      {"Timeout após 1200s — upload cancelado (sessões grandes demoram vários minutos no servidor)", false, false},
      {"Workspace cheio", false, true},
      {"STORAGE FULL", false, true},
      {"storage is cheio", false, true},
      {"storage quota", false, false},
  };
  // Each text is checked against both classifiers, and the failing text is printed with the
  // result.
  for (auto& c : cases) {
    EXPECT_EQ(is_permanent_failure(c.text), c.permanent) << c.text;
    EXPECT_EQ(names_full_storage(c.text), c.storage_full) << c.text;
  }
}

}  // namespace
