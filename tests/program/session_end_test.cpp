// The real program under Xvfb ended the ways a desktop session ends it: SIGTERM (a logout, a
// shutdown, `systemctl --user stop`), SIGINT, SIGHUP and the loss of the display. Each runs the
// quit path of the tray: the AMS2 session being recorded through the game's shared-memory object
// is finished and saved, the program exits 0, and the next start uploads the session.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "fake_service.hpp"
#include "patience.hpp"
#include "ams2_drive.hpp"
#include "program_process.hpp"
#include "shm_writer.hpp"
#include "signed_in_home.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::Answer;
using kv::test::drive_a_lap;
using kv::test::expect_complete_session;
using kv::test::FakeService;
using kv::test::log_tail;
using kv::test::on_track;
using kv::test::ProgramProcess;
using kv::test::session_files;
using kv::test::ShmWriter;
using kv::test::TempHome;

namespace {

constexpr const char* kUpload = "/api/client/v1/uploads/ams2-session";
constexpr const char* kUser = R"({"id":1,"email":"piloto@example.com","name":"Piloto"})";
constexpr auto kStartTimeout = kv::test::kPatience;
constexpr auto kQuitTimeout = 60s;

void write_home(const TempHome& home, const std::string& api) {
  nlohmann::ordered_json settings = {{"api_base_url", api},           {"acc_enabled", false},
                                     {"acc_watch_path", nullptr},     {"iracing_enabled", false},
                                     {"iracing_watch_path", nullptr}, {"ams2_enabled", true},
                                     {"coach_mode", "off"},           {"ui_locale", "pt"},
                                     {"start_on_boot", false},        {"minimize_to_tray", true},
                                     {"show_notifications", false}};
  kv::test::lay_signed_in_home(home, settings, api, kUser);
}

// The lines of `log` holding each of `texts`, in this order.
bool in_order(const std::string& log, std::initializer_list<std::string_view> texts) {
  size_t at = 0;
  for (auto t : texts) {
    at = log.find(t, at);
    if (at == std::string::npos) return false;
  }
  return true;
}

struct EndCase {
  const char* name;
  bool game_crashed;  // the game's object is gone before the end: the session is held
};

class SessionEnd : public ::testing::TestWithParam<EndCase> {};

void answer_signed_in(FakeService& svc) {
  svc.on("GET", "/api/client/v1/health", Answer::json(200, "{}"));
  svc.on("GET", "/api/client/v1/auth/me",
         Answer::json(200, std::string(R"({"authenticated":true,"user":)") + kUser + "}"));
}

TEST_P(SessionEnd, SigtermSavesTheRecordingAndTheNextStartUploadsIt) {
  FakeService svc;
  answer_signed_in(svc);
  // An upload begun before the end is cut off with the process: it is never answered while the
  // test runs (the service's end lets it go).
  svc.on("POST", kUpload, Answer::json(200, R"({"status":"success","session_id":41})").after(1h));
  TempHome home;
  write_home(home, svc.base_url());

  std::optional<ShmWriter> game(std::in_place, home.game_shm_name());
  game->write(on_track(1, 0.0f));
  {
    ProgramProcess program(KV_PROGRAM, home.root() / "run-1.log");
    ASSERT_TRUE(program.wait_for_log("AMS2: sess\xC3\xA3o detectada", kStartTimeout)) << log_tail(program.log());
    drive_a_lap(*game);
    if (GetParam().game_crashed) game.reset();
    ASSERT_TRUE(program.signal_program(SIGTERM)) << "the program ended by itself\n" << log_tail(program.log());
    program.finish(kQuitTimeout);
    const std::string& log = program.log();
    EXPECT_EQ(program.program_exit(), 0) << log_tail(log);
    EXPECT_TRUE(in_order(log, {"Received SIGTERM; quitting", "AMS2: captura guardada em ",
                               "Bundle queued for retry: ams2_interlagos_gp_", "AMS2: capture loop stopped"}))
        << log_tail(log);
  }
  game.reset();
  auto files = session_files(home);
  ASSERT_EQ(files.size(), 1u) << "one session file, and no temporary file beside it";
  ASSERT_TRUE(files[0].string().ends_with(".ams2session.json")) << files[0];
  expect_complete_session(files[0]);
  const std::string on_disk = kv::test::read_file(files[0]);

  // The next start's uploads are answered at once.
  svc.reset();
  answer_signed_in(svc);
  svc.on("POST", kUpload, Answer::json(200, R"({"status":"success","session_id":42})"));
  ProgramProcess again(KV_PROGRAM, home.root() / "run-2.log");
  EXPECT_TRUE(again.wait_for_log("Upload successful: session_id=42", kStartTimeout)) << log_tail(again.log());
  bool received = false;
  for (const auto& req : svc.requests_to(kUpload))
    for (const auto& part : req.parts)
      received |= part.name == "session" && part.length == on_disk.size() &&
                  part.sha256 == kv::test::sha256_hex(on_disk);
  EXPECT_TRUE(received) << "the service never received the saved session whole";
  again.signal_program(SIGTERM);
  again.finish(kQuitTimeout);
  EXPECT_EQ(again.program_exit(), 0) << log_tail(again.log());
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEnd,
                         ::testing::Values(EndCase{"while_recording", false}, EndCase{"after_the_game_crashed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct QuitCase {
  const char* name;
  int signal;  // 0: the display goes away
  const char* line;
};

class OtherEnds : public ::testing::TestWithParam<QuitCase> {};

TEST_P(OtherEnds, RunTheQuitPathAndExitZero) {
  TempHome home;
  write_home(home, "http://127.0.0.1:9");  // nothing is uploaded here
  ShmWriter game(home.game_shm_name());
  game.write(on_track(1, 0.0f));
  ProgramProcess program(KV_PROGRAM, home.root() / "run.log");
  ASSERT_TRUE(program.wait_for_log("AMS2: sess\xC3\xA3o detectada", kStartTimeout)) << log_tail(program.log());
  drive_a_lap(game);
  if (GetParam().signal != 0) ASSERT_TRUE(program.signal_program(GetParam().signal)) << log_tail(program.log());
  else ASSERT_TRUE(program.end_display()) << "no X server in the run";
  program.finish(kQuitTimeout);
  const std::string& log = program.log();
  EXPECT_EQ(program.program_exit(), 0) << log_tail(log);
  EXPECT_TRUE(in_order(log, {GetParam().line, "AMS2: captura guardada em ", "AMS2: capture loop stopped"}))
      << log_tail(log);
  auto files = session_files(home);
  ASSERT_EQ(files.size(), 1u);
  expect_complete_session(files[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, OtherEnds,
                         ::testing::Values(QuitCase{"sigint", SIGINT, "Received SIGINT; quitting"},
                                           QuitCase{"sighup", SIGHUP, "Received SIGHUP; quitting"},
                                           QuitCase{"display_lost", 0, "Lost the connection to the display; quitting"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The running instance removes the temporary files a killed run left; a second launch hands over
// and touches no file of the program, not even one of those.
TEST(StartUp, StaleTemporaryFilesGoAtTheFirstStartAndASecondLaunchTouchesNothing) {
  TempHome home;
  write_home(home, "http://127.0.0.1:9");
  const fs::path stale = home.app_data() / ".settings.json.0badf00d.tmp";
  kv::test::write_file(stale, "{\"settings\":");
  ProgramProcess first(KV_PROGRAM, home.root() / "first.log");
  ASSERT_TRUE(first.wait_for_log("Application setup complete", kStartTimeout)) << log_tail(first.log());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(first.log().find("Removed 1 stale temporary file(s) from " + home.app_data().string()) !=
              std::string::npos);

  // Left while the first runs: only a start that passed the single-instance check may remove it.
  const fs::path laid_later = home.app_data() / ".auth.json.12345678.tmp";
  kv::test::write_file(laid_later, "{");
  {
    ProgramProcess second(KV_PROGRAM, home.root() / "second.log");
    second.finish(kStartTimeout);
    EXPECT_EQ(second.program_exit(), 0) << log_tail(second.log());
    EXPECT_EQ(second.log().find("Removed "), std::string::npos) << log_tail(second.log());
  }
  EXPECT_TRUE(first.wait_for_log("Second instance blocked; focusing main window", kStartTimeout))
      << log_tail(first.log());
  EXPECT_TRUE(fs::exists(laid_later));
  first.signal_program(SIGTERM);
  first.finish(kQuitTimeout);
  EXPECT_EQ(first.program_exit(), 0) << log_tail(first.log());
}

}  // namespace

namespace {
// A damaged queue file no longer stops the start: it is set aside, and the AMS2 session it was
// the only record of still reaches the service.
TEST(StartUp, ADamagedQueueFileIsSetAsideAndItsAms2SessionStillReachesTheService) {
  FakeService svc;
  answer_signed_in(svc);
  svc.on("POST", kUpload, Answer::json(200, R"({"status":"success","session_id":43})"));
  TempHome home;
  write_home(home, svc.base_url());
  const std::string damaged(16384, '\x5a');
  kv::test::write_file(home.app_data() / "upload_queue.db", damaged);
  const std::string session = R"({"schema":"orvanta.ams2session.v1","session_key":"ams2_spa__20260301_180405"})";
  kv::test::write_file(home.app_data() / "ams2_captures" / "ams2_spa__20260301_180405.ams2session.json", session);

  ProgramProcess program(KV_PROGRAM, home.root() / "run.log");
  ASSERT_TRUE(program.wait_for_log("Application setup complete", kStartTimeout)) << log_tail(program.log());
  EXPECT_TRUE(program.wait_for_log("Upload successful: session_id=43", 60s)) << log_tail(program.log());
  const std::string& log = program.log();
  EXPECT_NE(log.find("ERROR orvanta_client_lib::queue: Upload queue database " +
                     (home.app_data() / "upload_queue.db").string() +
                     " is damaged (file is not a database): moved aside to " +
                     (home.app_data() / "upload_queue.db.damaged-").string()),
            std::string::npos)
      << log_tail(log);
  bool received = false;
  for (const auto& req : svc.requests_to(kUpload))
    for (const auto& part : req.parts)
      received |= part.name == "session" && part.sha256 == kv::test::sha256_hex(session);
  EXPECT_TRUE(received);
  program.signal_program(SIGTERM);
  program.finish(kQuitTimeout);
  EXPECT_EQ(program.program_exit(), 0) << log_tail(program.log());
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(home.app_data()))
    if (e.path().filename().string().starts_with("upload_queue.db.damaged-"))
      kept += kv::test::read_file(e.path()) == damaged;
  EXPECT_EQ(kept, 1u);
}
}  // namespace
