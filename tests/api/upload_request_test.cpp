// The multipart request, the answers it may get and the processing poll, against the fake service.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/unicode_lower.hpp"
#include "upload_fixture.hpp"

using namespace kv;
using namespace kv::api;
using kv::test::Answer;
using kv::test::kPrefix;
using kv::test::kToken;

namespace {

// Endpoints are given without the service prefix the fake service records, so this joins them for
// lookups.
std::string path_of(const char* endpoint) { return std::string(kPrefix) + endpoint; }

class UploadRequestTest : public kv::test::UploadTest {
 protected:
  // Runs the upload to completion with the fixture's client, app and timing, so each test sees a
  // finished result.
  Result<UploadOutcome> upload(const SessionBundle& b) { return run(upload_bundle(client(), b, *app, timing)); }
  std::vector<std::string> progress_messages() const {
    std::vector<std::string> out;
    // Collects the "message" of each progress event the app recorded, in the order they were
    // emitted.
    for (const auto& e : app->events_named("sync:upload_progress")) out.push_back(e.payload["message"]);
    return out;
  }
  std::string error_of(const SessionBundle& b) {
    auto r = upload(b);
    EXPECT_FALSE(r);
    // A successful upload fails the expectation and yields an empty string; otherwise only the
    // outermost error text is returned, not its causes.
    return r ? std::string() : r.error().outer();
  }
};

TEST_F(UploadRequestTest, AccPartsInOrderStreamedWithTheirLengths) {
  auto b = acc_bundle("acc_1");
  // push queues one answer for this method and path; each queued answer serves a single request.
  svc.push("POST", path_of("/uploads/acc-ld"), Answer::json(200, R"({"status":"success","session_id":7})"));
  auto r = upload(b);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status, "success");
  EXPECT_EQ(r->session_id, 7);

  // Only requests to the ACC endpoint are counted, so exactly one multipart POST was made.
  auto seen = svc.requests_to(path_of("/uploads/acc-ld"));
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(req.header("X-Client-Source"), std::string(CLIENT_SOURCE_TOKEN));
  ASSERT_TRUE(req.header("Content-Type"));
  EXPECT_TRUE(req.header("Content-Type")->starts_with("multipart/form-data; boundary=")) << *req.header("Content-Type");
  ASSERT_TRUE(req.header("Content-Length"));
  EXPECT_GT(std::stoull(*req.header("Content-Length")), 5700u);
  // A Content-Length with no Transfer-Encoding means the body's total length was known before
  // sending, not sent in chunks.
  EXPECT_FALSE(req.header("Transfer-Encoding"));

  // ACC sends four parts in a fixed order: two text fields with no filename or content type, then
  // the two files named after the session.
  ASSERT_EQ(req.parts.size(), 4u);
  struct Expected {
    const char* name;
    const char* filename;
    const char* type;
    std::string content;
  } expected[] = {
      {"source", "", "", std::string(CLIENT_SOURCE_TOKEN)},
      {"sim_id", "", "", "acc"},
      {"ld", "acc_1.ld", "application/octet-stream", kv::test::read_file(b.primary_file)},
      {"ldx", "acc_1.ldx", "application/octet-stream", kv::test::read_file(*b.secondary_file)},
  };
  // Length and SHA-256 of each part are compared with the file read back from disk, so the bytes
  // sent are the file's bytes.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(req.parts[i].name, expected[i].name);
    EXPECT_EQ(req.parts[i].filename, expected[i].filename);
    EXPECT_EQ(req.parts[i].content_type, expected[i].type);
    EXPECT_EQ(req.parts[i].length, expected[i].content.size());
    EXPECT_EQ(req.parts[i].sha256, kv::test::sha256_hex(expected[i].content));
  }
  // An answer that is already final emits no progress events.
  EXPECT_TRUE(progress_messages().empty());
}

// iRacing and AMS2 send three parts, with the file third under a field name of its own kind.
TEST_F(UploadRequestTest, EachKindGoesToItsEndpointWithItsField) {
  struct Case {
    SessionBundle bundle;
    const char* endpoint;
    const char* field;
  } cases[] = {
      {iracing_bundle("race_1"), "/uploads/iracing-ibt", "ibt"},
      {ams2_bundle("s1.ams2session"), "/uploads/ams2-session", "session"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // A 201 answer is taken as success like a 200.
    svc.push("POST", path_of(c.endpoint), Answer::json(201, R"({"status":"success"})"));
    ASSERT_TRUE(upload(c.bundle));
    auto seen = svc.requests_to(path_of(c.endpoint));
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].parts.size(), 3u);
    // The second part carries the bundle's sim id as its content.
    EXPECT_EQ(seen[0].parts[1].head, c.bundle.sim_id);
    EXPECT_EQ(seen[0].parts[2].name, c.field);
    EXPECT_EQ(seen[0].parts[2].filename, c.bundle.primary_file.filename().string());
  }
}

TEST_F(UploadRequestTest, FileNameThatIsNotUtf8FallsBack) {
  auto p = session_file("bad\xFF.ibt");
  SessionBundle b{"iracing", "bad", p, std::nullopt, utc_now()};
  svc.push("POST", path_of("/uploads/iracing-ibt"), Answer::json(200, R"({"status":"success"})"));
  ASSERT_TRUE(upload(b));
  // A file name that is not valid UTF-8 is not sent as is; the part's filename becomes
  // "telemetry.ibt".
  EXPECT_EQ(svc.requests()[0].parts[2].filename, "telemetry.ibt");
}

// Checks on the bundle run before any request: the sim id is matched case-sensitively, ACC needs
// its second file, and iRacing and AMS2 refuse one.
TEST_F(UploadRequestTest, RefusedBeforeSending) {
  auto ir = iracing_bundle("r");
  auto acc = acc_bundle("a");
  auto ams2 = ams2_bundle("m.ams2session");
  struct Case {
    SessionBundle bundle;
    const char* error;
  } cases[] = {
      {SessionBundle{"IRACING", "r", ir.primary_file, std::nullopt, utc_now()},
       "Simulador não suportado para upload: IRACING"},
      {SessionBundle{"acc", "a", acc.primary_file, std::nullopt, utc_now()},
       "ACC upload requires both .ld and .ldx files"},
      {SessionBundle{"iracing", "r", ir.primary_file, acc.primary_file, utc_now()},
       "iRacing upload expects a single .ibt file"},
      {SessionBundle{"ams2", "m", ams2.primary_file, acc.primary_file, utc_now()},
       "AMS2 upload expects a single .ams2session.json file"},
  };
  for (auto& c : cases) EXPECT_EQ(error_of(c.bundle), c.error);
  // None of the refused bundles reached the service.
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(UploadRequestTest, MissingFileFailsToOpenWithTheSystemError) {
  SessionBundle b{"iracing", "gone", folder / "gone.ibt", std::nullopt, utc_now()};
  auto r = upload(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outer(), "Failed to open telemetry file: " + (folder / "gone.ibt").string());
  // The outer text names only the path; the operating system's "no such file" error appears lower
  // in the chain.
  EXPECT_NE(r.error().chain().find("(os error 2)"), std::string::npos) << r.error().chain();
  EXPECT_TRUE(svc.requests().empty());
}

// A FIFO in the file's place is never waited on, and a link is never followed: neither is sent.
TEST_F(UploadRequestTest, SpecialFilesAreRefusedAtOpen) {
  kv::test::write_file(folder / "secret.txt", "secret");
  kv::test::make_fifo(folder / "fifo.ibt");
  std::filesystem::create_symlink("secret.txt", folder / "link.ibt");
  std::filesystem::create_directory(folder / "dir.ibt");
  // A FIFO, a link to a regular file and a directory all fail with the same open error as a
  // missing file.
  for (auto name : {"fifo.ibt", "link.ibt", "dir.ibt"}) {
    SessionBundle b{"iracing", "s", folder / name, std::nullopt, utc_now()};
    auto r = upload(b);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().outer(), "Failed to open telemetry file: " + (folder / name).string());
  }
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(UploadRequestTest, FailureAnswers) {
  // 2000 copies of the two-byte "é", so 4000 bytes that are not JSON.
  std::string two_byte(2000 * 2, '\0');
  for (size_t i = 0; i < 2000; ++i) two_byte[2 * i] = '\xC3', two_byte[2 * i + 1] = '\xA9';  // é
  std::string cut;
  // 500 characters, 1000 bytes: the excerpt must count characters, or it would stop after 250 of
  // them.
  for (int i = 0; i < 500; ++i) cut += "é";
  struct Case {
    Answer answer;
    std::string error;  // exact, or the prefix when `prefix`
    bool prefix = false;
  } cases[] = {
      {Answer::text(413, "whatever"), proxy_limit_message()},
      {Answer::text(502, "<h1>Request Entity Too Large</h1>"), proxy_limit_message()},
      {Answer::text(500, ""), "Upload failed (500 Internal Server Error): "},
      {Answer::text(400, "bad file"), "Upload failed (400 Bad Request): bad file"},
      {Answer::text(200, "not json"), "Failed to parse upload response: ", true},
      {Answer::text(200, two_byte), "Failed to parse upload response: ", true},
      {Answer::json(200, R"({"session_id":1})"), "Failed to parse upload response: ", true},
      {Answer::json(200, R"({"status":"queued"})"), "Servidor não devolveu upload_id"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.answer.body.substr(0, 40));
    // Each case's answer is moved into the queue and consumed by exactly one upload.
    svc.push("POST", path_of("/uploads/iracing-ibt"), std::move(c.answer));
    std::string e = error_of(iracing_bundle());
    if (c.prefix) EXPECT_TRUE(e.starts_with(c.error)) << e;
    else EXPECT_EQ(e, c.error);
  }
  // The excerpt of an unreadable body stops after 500 characters, not bytes.
  svc.push("POST", path_of("/uploads/iracing-ibt"), Answer::text(200, two_byte));
  std::string e = error_of(iracing_bundle());
  EXPECT_TRUE(e.ends_with(" — body: " + cut)) << e.substr(0, 200);
  // The proxy limit text is pinned in full, since the too-large cases above compare against the
  // function rather than a literal.
  EXPECT_EQ(proxy_limit_message(),
            "Arquivo demasiado grande para o proxy web (limite ~100 MB). O cliente tenta enviar via "
            "upload.kerbvane.app — confirme DNS/origem ou contate suporte.");
}

// success, duplicate and error are final: the first answer is returned and no status request
// follows.
TEST_F(UploadRequestTest, FinalAnswersAreReturnedWithoutPolling) {
  for (const char* status : {"success", "duplicate", "error"}) {
    SCOPED_TRACE(status);
    svc.reset();
    svc.push("POST", path_of("/uploads/iracing-ibt"),
             Answer::json(200, fmt::format(R"({{"status":"{}","upload_id":9,"message":"m",
               "source_files":{{"ld":"a.ld","ldx":null}},"extra":1}})",
                                           status)));
    auto r = upload(iracing_bundle());
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->upload_id, 9);
    // A null ldx is read as an empty optional, and the unknown "extra" key is ignored.
    EXPECT_EQ(r->source_files, (SourceFiles{"a.ld", std::nullopt}));
    EXPECT_EQ(svc.requests().size(), 1u);
  }
}

// A queued answer with an upload_id starts polling of /uploads/42/status; the three GET answers
// are used in the order pushed.
TEST_F(UploadRequestTest, PollFromQueuedToSuccess) {
  svc.push("POST", path_of("/uploads/iracing-ibt"),
           Answer::json(202, R"({"status":"queued","upload_id":42,"source_files":{"ld":"x","ldx":"y"}})"));
  const std::string status_path = path_of("/uploads/42/status");
  svc.push("GET", status_path, Answer::json(200, R"({"status":"queued"})"));
  svc.push("GET", status_path, Answer::json(200, R"({"status":"processing","message":"Lendo voltas"})"));
  svc.push("GET", status_path, Answer::json(200, R"({"status":"success","circuit":"Interlagos","laps_detected":12})"));
  auto r = upload(iracing_bundle());
  ASSERT_TRUE(r) << r.error().chain();
  UploadOutcome expected;
  expected.status = "success";
  expected.upload_id = 42;
  expected.circuit = "Interlagos";
  expected.laps_detected = 12;
  // The final poll carried no message, so the outcome gets the client's own success text.
  expected.message = "Upload processado com sucesso";
  EXPECT_EQ(*r, expected);  // session_id 0, no source files carried over, action_required false
  // Progress starts with the accepted text; the server's "Lendo voltas" appears in the list, while
  // the other poll entries carry the default processing text.
  EXPECT_EQ(progress_messages(),
            (std::vector<std::string>{std::string(ACCEPTED_MESSAGE), "Processando telemetria no servidor…",
                                      "Lendo voltas", "Processando telemetria no servidor…"}));
  auto polls = svc.requests_to(status_path);
  // Three polls for three queued answers: polling stops at the first final status.
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(polls[0].header("X-Client-Source"), std::string(CLIENT_SOURCE_TOKEN));
  // Every progress event names the session; iracing_bundle() without an argument names it race_1.
  for (const auto& e : app->events_named("sync:upload_progress")) EXPECT_EQ(e.payload["session_name"], "race_1");
}

// A failed status takes its text from error, else message, else a default; a duplicate ends as a
// result that needs action, with a default message when none is given.
TEST_F(UploadRequestTest, PollEndings) {
  struct Case {
    const char* answer;
    std::optional<std::string> error;
    std::string message;
    bool action_required = false;
  } cases[] = {
      {R"({"status":"failed","error":null,"message":"Nenhuma volta válida"})", "Nenhuma volta válida", "", false},
      {R"({"status":"failed","error":"schema inesperado","message":"m"})", "schema inesperado", "", false},
      {R"({"status":"failed"})", "Processamento falhou", "", false},
      {R"({"status":"duplicate","message":"Já existe","session_id":5})", std::nullopt, "Já existe", true},
      {R"({"status":"duplicate"})", std::nullopt, "Sessão já existente", true},
      {R"({"status":"SUCCESS"} )", "Timeout aguardando processamento no servidor (>0 min)", "", false},
      {R"(not json)", "Failed to parse upload status response", "", false},
  };
  // A short wait makes the uppercase "SUCCESS" case, which is not a final status, end by timeout
  // quickly; 150 ms shows as ">0 min".
  timing.processing_max_wait = std::chrono::milliseconds(150);
  for (auto& c : cases) {
    SCOPED_TRACE(c.answer);
    svc.reset();
    svc.push("POST", path_of("/uploads/iracing-ibt"), Answer::json(200, R"({"status":"processing","upload_id":3})"));
    // on sets a standing answer, so every poll of this case gets the same body.
    svc.on("GET", path_of("/uploads/3/status"), Answer::json(200, c.answer));
    auto r = upload(iracing_bundle());
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().outer(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(r->status, "duplicate");
      EXPECT_EQ(r->message, c.message);
      EXPECT_EQ(r->action_required, c.action_required);
    }
  }
  // With the program's own wait limit the timeout text reads 20 minutes.
  EXPECT_EQ(processing_timeout_text(PROCESSING_MAX_WAIT), "Timeout aguardando processamento no servidor (>20 min)");
}

TEST_F(UploadRequestTest, StatusRequestRetriesThenGivesTheLastError) {
  svc.push("POST", path_of("/uploads/iracing-ibt"), Answer::json(200, R"({"status":"queued","upload_id":8})"));
  const std::string status_path = path_of("/uploads/8/status");
  // Three 503 answers: the status request is tried three times, and the error carries the last
  // answer's status line and body.
  for (int i = 0; i < 3; ++i) svc.push("GET", status_path, Answer::text(503, "busy " + std::to_string(i)));
  auto r = upload(iracing_bundle());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outer(), "Upload status HTTP 503 Service Unavailable: busy 2");
  EXPECT_EQ(svc.requests_to(status_path).size(), 3u);
}

TEST_F(UploadRequestTest, StatusRequestSurvivesTwoDroppedAttempts) {
  svc.push("POST", path_of("/uploads/iracing-ibt"), Answer::json(200, R"({"status":"queued","upload_id":8})"));
  const std::string status_path = path_of("/uploads/8/status");
  for (int i = 0; i < 2; ++i) {
    Answer dropped = Answer::text(200, "");
    // A connection dropped before any response head is a transport failure, which the poll
    // retries.
    dropped.drop = Answer::Drop::BeforeHead;
    svc.push("GET", status_path, std::move(dropped));
  }
  svc.push("GET", status_path, Answer::json(200, R"({"status":"success","session_id":11})"));
  auto r = upload(iracing_bundle());
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->session_id, 11);
  // Two dropped attempts and a success make three requests, and the session id comes from the
  // success.
  EXPECT_EQ(svc.requests_to(status_path).size(), 3u);
}

TEST_F(UploadRequestTest, TransportFailureOfThePost) {
  Answer dropped = Answer::text(200, "");
  dropped.drop = Answer::Drop::BeforeHead;
  svc.push("POST", path_of("/uploads/iracing-ibt"), std::move(dropped));
  auto r = upload(iracing_bundle());
  ASSERT_FALSE(r);
  // The POST's transport failure is reported with at least one cause beneath the outer text.
  EXPECT_EQ(r.error().outer(), "Upload request failed");
  EXPECT_GE(r.error().parts().size(), 2u);
}

TEST(UploadTexts, Predicates) {
  EXPECT_TRUE(is_processing_status("queued"));
  EXPECT_TRUE(is_processing_status("processing"));
  // Processing statuses are matched exactly, case included.
  EXPECT_FALSE(is_processing_status("Queued"));
  EXPECT_FALSE(is_processing_status("success"));
  struct Case {
    const char* text;
    bool too_large;
  } cases[] = {
      {"HTTP 413", true},
      {"PAYLOAD TOO LARGE", true},
      {"Request Entity Too Large", true},
      {"Body exceeded 1mb", true},
      {"file over the 100 MB LIMIT", true},
      {"100 MB", false},
      {"limit of 100", false},
      {"Upload failed (500 Internal Server Error): ", false},
  };
  // Matching ignores case: "413", "payload too large", "request entity too large", "body
  // exceeded", or "100 MB" together with "limit"; "100 MB" or "limit" alone is not enough.
  for (auto& c : cases) EXPECT_EQ(is_payload_too_large(c.text), c.too_large) << c.text;
  // Lowercasing is by Unicode rules: "İ" becomes "i" plus a combining dot above, "ẞ" becomes "ß"
  // and "Ω" becomes "ω".
  EXPECT_EQ(unicode_lower("NÃO ÉÇ İ ẞ Ω"), "não éç i\xCC\x87 ß ω");
}

TEST(UploadRecords, ReadByTheRecordRules) {
  // Null is accepted for laps_detected and source_files, and missing session_id, message and
  // action_required take 0, "" and false.
  auto ok = read_upload_response(R"({"status":"success","laps_detected":null,"source_files":null,"x":[1]})");
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(ok->session_id, 0);
  EXPECT_EQ(ok->message, "");
  EXPECT_FALSE(ok->action_required);
  EXPECT_FALSE(ok->source_files);
  // Refused: null for session_id or message, a laps count of three billion, a non-string status, a
  // repeated key, source_files as an array, and a top-level array.
  for (const char* bad : {R"({"status":"success","session_id":null})", R"({"status":"success","message":null})",
                          R"({"status":"success","laps_detected":3000000000})", R"({"status":1})",
                          R"({"status":"a","status":"b"})", R"({"status":"success","source_files":[]})", "[]"})
    EXPECT_FALSE(read_upload_response(bad)) << bad;
  // In the status record message may be null, read as an empty optional, while status is required.
  auto status = read_upload_status_response(R"({"status":"failed","message":null,"error":"e"})");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->message);
  EXPECT_EQ(status->error, "e");
  EXPECT_FALSE(read_upload_status_response(R"({"message":"m"})"));

  UploadResponse r;
  r.status = "success";
  r.session_id = 4;
  r.source_files = SourceFiles{"a.ld", std::nullopt};
  // Keys are written in alphabetical order and every field is present, with unset optionals
  // written as null.
  EXPECT_EQ(upload_response_to_value(r).dump(),
            R"({"action_required":false,"circuit":null,"laps_detected":null,"message":"","session_id":4,)"
            R"("session_key":null,"source_files":{"ld":"a.ld","ldx":null},"status":"success","upload_id":null})");
}

}  // namespace
