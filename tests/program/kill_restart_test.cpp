// The real program killed (SIGKILL) at random points of a session's road and started again, many
// times in one run, against the fake service: no session laid into the watched iRacing folder may
// be lost. Sessions the service received more than once are counted and printed, not hidden. An
// AMS2 session is killed at the one point where only its file records it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "ams2_drive.hpp"
#include "fake_service.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "queue_test_db.hpp"
#include "shm_writer.hpp"
#include "signed_in_home.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::Answer;
using kv::test::FakeService;
using kv::test::log_tail;
using kv::test::ProgramProcess;
using kv::test::TempHome;

namespace {

constexpr const char* kUpload = "/api/client/v1/uploads/iracing-ibt";
constexpr const char* kSuccess = R"({"status":"success","session_id":7,"message":"ok"})";
constexpr const char* kUser =
    R"({"id":1,"email":"piloto@example.com","name":"Piloto","username":null,"workspace_id":null})";
constexpr int kRounds = 9;                    // kills; then one run left alone to finish
constexpr uint64_t kSmallSize = 64 * 1024;    // random bytes
constexpr uint64_t kLargeSize = 24ull << 20;  // a random head, then a hole: big on the wire, not on disk
constexpr auto kTriggerTimeout = kv::test::kPatience;
constexpr auto kFinalTimeout = kv::test::kPatience;

enum class KillPoint { AfterDetection, WhileSendingBody, AfterServiceAnswer };

const char* describe(KillPoint p) {
  switch (p) {
    case KillPoint::AfterDetection: return "after detection";
    case KillPoint::WhileSendingBody: return "while the body is sent";
    case KillPoint::AfterServiceAnswer: return "after the service's 2xx, before the row is marked";
  }
  return "?";
}

struct Session {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};

// A finished iRacing session: random bytes, then zeros up to `size`, last written an hour ago so
// the start-up scan takes it at once.
Session lay_session(const fs::path& folder, const std::string& name, uint64_t size, std::mt19937_64& rng) {
  std::string bytes(std::min(size, kSmallSize), '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  fs::path path = folder / (name + ".ibt");
  kv::test::write_file(path, bytes);
  fs::resize_file(path, size);
  bytes.resize(size, '\0');
  timespec past{::time(nullptr) - 3600, 0};
  timespec times[2] = {past, past};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
  return {name, size, kv::test::sha256_hex(bytes)};
}

// Signed in, with iRacing watching `watch`, or with AMS2 capture alone when `watch` is empty.
void write_signed_in_home(const TempHome& home, const std::string& api, const fs::path& watch) {
  const bool iracing = !watch.empty();
  nlohmann::ordered_json settings = {
      {"api_base_url", api},
      {"acc_enabled", false},
      {"acc_watch_path", nullptr},
      {"iracing_enabled", iracing},
      {"iracing_watch_path", iracing ? nlohmann::ordered_json(watch) : nlohmann::ordered_json(nullptr)},
      {"ams2_enabled", !iracing},
      {"coach_mode", "off"},
      {"ui_locale", "pt-BR"},
      {"start_on_boot", false},
      {"minimize_to_tray", false},
      {"show_notifications", false}};
  kv::test::lay_signed_in_home(home, settings, api, kUser);
}

struct Receipts {
  std::map<std::string, int> complete;  // session name -> complete copies received
  int interrupted = 0;                  // bodies that ended before their file did
};

Receipts receipts(const FakeService& svc, const std::vector<Session>& sessions) {
  std::map<std::string, const Session*> by_file;
  for (auto& s : sessions) by_file[s.name + ".ibt"] = &s;
  Receipts r;
  for (const auto& req : svc.requests_to(kUpload)) {
    for (const auto& part : req.parts) {
      if (part.name != "ibt") continue;
      auto it = by_file.find(part.filename);
      if (it != by_file.end() && part.length == it->second->size && part.sha256 == it->second->sha256)
        ++r.complete[it->second->name];
      else ++r.interrupted;
    }
  }
  return r;
}

bool all_received(const FakeService& svc, const std::vector<Session>& sessions) {
  auto r = receipts(svc, sessions);
  return std::all_of(sessions.begin(), sessions.end(), [&](const Session& s) { return r.complete[s.name] > 0; });
}

double mib(uint64_t b) { return static_cast<double>(b) / (1 << 20); }

}  // namespace

TEST(KillRestart, NoSessionIsLostWhenTheProgramIsKilledAnywhereOnTheRoad) {
  const auto started = std::chrono::steady_clock::now();
  std::random_device device;
  const unsigned seed = std::getenv("KV_E2E_SEED") ? std::strtoul(std::getenv("KV_E2E_SEED"), nullptr, 10) : device();
  std::mt19937_64 rng(seed);
  std::printf("[ e2e ] seed %u (KV_E2E_SEED repeats a run)\n", seed);

  FakeService svc;
  svc.on("GET", "/api/client/v1/health", Answer::json(200, "{}"));
  // The main page checks the stored sign-in at every start; the service confirms it.
  svc.on("GET", "/api/client/v1/auth/me",
         Answer::json(200, std::string(R"({"authenticated":true,"user":)") + kUser + "}"));
  svc.on("POST", kUpload, Answer::json(200, kSuccess));

  TempHome home;
  const fs::path watch = home.home() / "Documents" / "iRacing" / "telemetry";
  fs::create_directories(watch);
  write_signed_in_home(home, svc.base_url(), watch);

  std::vector<Session> sessions;
  std::vector<KillPoint> points;
  for (int i = 0; i < kRounds; ++i) points.push_back(static_cast<KillPoint>(i % 3));
  std::shuffle(points.begin(), points.end(), rng);
  std::map<KillPoint, int> kills;

  for (int round = 0; round < kRounds; ++round) {
    // New sessions each round, beside those still on their way from earlier rounds.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "okayama r%02d", round);
    sessions.push_back(lay_session(watch, std::string(prefix) + " a", kSmallSize, rng));
    sessions.push_back(lay_session(watch, std::string(prefix) + " b", kSmallSize, rng));
    const Session large = lay_session(watch, std::string(prefix) + " race", kLargeSize, rng);
    sessions.push_back(large);

    const KillPoint point = points[round];
    const std::string upload_id = std::to_string(1000 + round);
    if (point == KillPoint::AfterServiceAnswer) {
      // The next upload is accepted for processing; its status would come 5 s later.
      svc.push("POST", kUpload, Answer::json(200, R"({"status":"queued","upload_id":)" + upload_id + "}"));
      svc.on("GET", "/api/client/v1/uploads/" + upload_id + "/status",
             Answer::json(200, R"({"status":"success","upload_id":)" + upload_id + R"(,"session_id":8})"));
    }

    ProgramProcess program(KV_PROGRAM, home.root() / ("run-" + std::to_string(round) + ".log"));
    ASSERT_TRUE(program.program_pid(kv::test::kPatience)) << "the program did not start\n" << log_tail(program.log());
    const auto run_start = std::chrono::steady_clock::now();
    std::string what;
    switch (point) {
      case KillPoint::AfterDetection: {
        ASSERT_TRUE(program.wait_for_log("Scan found ", kTriggerTimeout)) << log_tail(program.log());
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30));
        break;
      }
      case KillPoint::WhileSendingBody: {
        ASSERT_TRUE(program.wait_for_log("Sending multipart upload for " + large.name, kTriggerTimeout))
            << log_tail(program.log());
        // The file parts are read as the body goes out, so the bytes read tell how far it got.
        const uint64_t before = program.bytes_read();
        auto sent = [&] { return std::max(program.bytes_read(), before) - before; };
        const uint64_t wanted = large.size / 20 + rng() % (large.size * 3 / 4);
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (sent() < wanted && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        what = " (" + std::to_string(static_cast<int>(mib(sent()))) + " of " +
               std::to_string(static_cast<int>(mib(large.size))) + " MiB read)";
        break;
      }
      case KillPoint::AfterServiceAnswer: {
        ASSERT_TRUE(program.wait_for_log("upload_id=Some(" + upload_id + ")", kTriggerTimeout))
            << log_tail(program.log());
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3000));
        break;
      }
    }
    if (!program.kill_program()) {
      program.finish();
      FAIL() << "the program ended by itself (" << program.wrapper_exit() << ")\n" << log_tail(program.log());
    }
    const auto at = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
    program.finish();
    ++kills[point];
    const auto gone = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count() - at;
    std::printf("[ e2e ] run %d: killed %s%s, %.1f s after start (tidied up in %.1f s)\n", round, describe(point),
                what.c_str(), at, gone);
  }

  // A last run, left alone: everything laid must reach the service.
  ProgramProcess last(KV_PROGRAM, home.root() / "run-last.log");
  ASSERT_TRUE(last.program_pid(kv::test::kPatience)) << log_tail(last.log());
  const auto deadline = std::chrono::steady_clock::now() + kFinalTimeout;
  while (!all_received(svc, sessions) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(last.wait_for_log("Batch sync completed", kv::test::kPatience)) << "the queue did not drain\n"
                                                                              << log_tail(last.log());
  last.kill_program();
  last.finish();

  const Receipts r = receipts(svc, sessions);
  int lost = 0, twice = 0, extra = 0;
  for (const auto& s : sessions) {
    const int n = r.complete.count(s.name) ? r.complete.at(s.name) : 0;
    EXPECT_GT(n, 0) << "session lost: " << s.name;
    lost += n == 0;
    twice += n > 1;
    extra += std::max(0, n - 1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("[ e2e ] %zu sessions laid, %d kills (%d after detection, %d while sending, %d after the 2xx)\n",
              sessions.size(), kRounds, kills[KillPoint::AfterDetection], kills[KillPoint::WhileSendingBody],
              kills[KillPoint::AfterServiceAnswer]);
  std::printf(
      "[ e2e ] received: %zu of %zu; lost: %d; received more than once: %d (%d extra copies); "
      "interrupted bodies the service saw: %d; %.1f s\n",
      sessions.size() - lost, sessions.size(), lost, twice, extra, r.interrupted, seconds);
  RecordProperty("sessions", static_cast<int>(sessions.size()));
  RecordProperty("lost", lost);
  RecordProperty("received_more_than_once", twice);
}

namespace {

constexpr const char* kAms2Upload = "/api/client/v1/uploads/ams2-session";

// Set for the runs started while it lives.
struct ScopedVariable {
  ScopedVariable(const char* name, const char* value) : name(name) { ::setenv(name, value, 1); }
  ~ScopedVariable() { ::unsetenv(name); }
  const char* name;
};

}  // namespace

// Killed after an AMS2 session's file is on disk and before its queue row exists (the test build
// holds the hand-over there and says so): no scan looks at AMS2 files, so only the next start's
// look at the captures folder can bring the session to the service, once.
TEST(KillRestart, AnAms2SessionKilledBetweenItsFileAndItsRowIsUploadedByTheNextStart) {
  FakeService svc;
  svc.on("GET", "/api/client/v1/health", Answer::json(200, "{}"));
  svc.on("GET", "/api/client/v1/auth/me",
         Answer::json(200, std::string(R"({"authenticated":true,"user":)") + kUser + "}"));
  svc.on("POST", kAms2Upload, Answer::json(200, R"({"status":"success","session_id":51})"));
  TempHome home;
  write_signed_in_home(home, svc.base_url(), {});
  const fs::path captures = home.app_data() / "ams2_captures";

  kv::test::ShmWriter game(home.game_shm_name());
  game.write(kv::test::on_track(1, 0.0f));
  {
    ScopedVariable hold("KV_TEST_AMS2_HOLD_BEFORE_ROW", "1");
    ProgramProcess program(KV_PROGRAM, home.root() / "run-1.log");
    ASSERT_TRUE(program.wait_for_log("AMS2: sess\xC3\xA3o detectada", kTriggerTimeout)) << log_tail(program.log());
    kv::test::drive_a_lap(game);
    game.write(kv::test::Ams2Block{}.game_state(1));  // back in the game's menu: the session ends
    ASSERT_TRUE(program.wait_for_log("AMS2: test hold before the queue row of " + captures.string(), kTriggerTimeout))
        << log_tail(program.log());
    ASSERT_TRUE(program.kill_program()) << log_tail(program.log());
    program.finish();
  }
  const auto files = kv::test::session_files(home);
  ASSERT_EQ(files.size(), 1u);
  kv::test::expect_complete_session(files[0]);
  const std::string session_name = files[0].stem().string();
  EXPECT_EQ(kv::test::RawDb(home.app_data() / "upload_queue.db")
                .value("SELECT COUNT(*) FROM upload_queue WHERE session_name = '" + session_name + "'"),
            "0")
      << "the kill came after the row";
  const std::string on_disk = kv::test::read_file(files[0]);

  ProgramProcess again(KV_PROGRAM, home.root() / "run-2.log");
  ASSERT_TRUE(again.wait_for_log("Upload successful: session_id=51", kFinalTimeout)) << log_tail(again.log());
  EXPECT_TRUE(again.wait_for_log("Batch sync completed", kv::test::kPatience)) << log_tail(again.log());
  EXPECT_NE(again.log().find("INFO orvanta_client_lib::queue: Queued 1 session file(s) from " + captures.string() +
                             " that had no queue row"),
            std::string::npos)
      << log_tail(again.log());
  again.kill_program();
  again.finish();
  const auto uploads = svc.requests_to(kAms2Upload);
  ASSERT_EQ(uploads.size(), 1u);
  bool whole = false;
  for (const auto& part : uploads[0].parts)
    whole |= part.name == "session" && part.length == on_disk.size() && part.sha256 == kv::test::sha256_hex(on_disk);
  EXPECT_TRUE(whole) << "the service never received the saved session whole";
}
