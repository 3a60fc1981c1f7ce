// The real program under Xvfb with its data folder on a small file system that fills up: an AMS2
// session recorded on the full disk is kept and written once there is room, the user is told
// once, and sessions uploaded while the queue could not be written are never sent again, also
// after a restart. The small file system is a tmpfs mounted for the test (root only; skipped
// otherwise) and unmounted in every path.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ams2_drive.hpp"
#include "fake_service.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "shm_writer.hpp"
#include "signed_in_home.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::test::Answer;
using kv::test::FakeService;
using kv::test::log_tail;
using kv::test::ProgramProcess;
using kv::test::ShmWriter;
using kv::test::TempHome;

namespace {

constexpr const char* kAms2Upload = "/api/client/v1/uploads/ams2-session";
constexpr const char* kIracingUpload = "/api/client/v1/uploads/iracing-ibt";
constexpr const char* kUser = R"({"id":1,"email":"piloto@example.com","name":"Piloto"})";
constexpr auto kQuitTimeout = 60s;
constexpr const char* kDiskFull = "Disco cheio";
constexpr const char* kAms2Uploaded = "orvanta_client_lib::providers::engine: Upload successful: session_id=51";
constexpr const char* kIracingUploaded = "orvanta_client_lib::providers::engine: Upload successful: session_id=61";

// A tmpfs of `bytes` on `dir` for the length of a test; unmounted (lazily, so a process still
// inside cannot keep it) when it goes.
class SmallDisk {
 public:
  SmallDisk(fs::path dir, size_t bytes) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) mounted_ = true;
    else
      why_not_ = std::string("a small tmpfs cannot be mounted here (") + std::strerror(errno) +
                 "): the full-disk runs need root";
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // Takes every free byte with a file of its own.
  void fill() {
    int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int why = errno;
    ::close(fd);
    ASSERT_EQ(why, ENOSPC);
  }
  void make_room() { fs::remove(filler()); }

 private:
  fs::path filler() const { return dir_ / "filler"; }
  fs::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

nlohmann::ordered_json settings_for(const std::string& api, bool ams2, const std::optional<fs::path>& iracing) {
  return {{"api_base_url", api},
          {"acc_enabled", false},
          {"acc_watch_path", nullptr},
          {"iracing_enabled", iracing.has_value()},
          {"iracing_watch_path", iracing ? nlohmann::ordered_json(iracing->string()) : nlohmann::ordered_json()},
          {"ams2_enabled", ams2},
          {"coach_mode", "off"},
          {"ui_locale", "pt"},
          {"start_on_boot", false},
          {"minimize_to_tray", true},
          {"show_notifications", true}};
}

void answer_sign_in(FakeService& svc) {
  svc.on("GET", "/api/client/v1/health", Answer::json(200, "{}"));
  svc.on("GET", "/api/client/v1/auth/me",
         Answer::json(200, std::string(R"({"authenticated":true,"user":)") + kUser + "}"));
}

// The titles of the notifications the run's notification server was shown.
std::vector<std::string> notification_titles(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line)["summary"]);
  return out;
}
size_t shown(const fs::path& file, const std::string& title) {
  auto titles = notification_titles(file);
  return static_cast<size_t>(std::count(titles.begin(), titles.end(), title));
}

size_t count(const std::string& log, std::string_view text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

// Waits until the run has logged `text` `times` times.
bool logged(ProgramProcess& program, std::string_view text, size_t times) {
  return kv::test::eventually([&] { return count(program.log(), text) >= times; });
}

kv::test::Ams2Block in_the_menu() {
  kv::test::Ams2Block b;
  b.game_state(1).track_location("Interlagos").track_variation("GP");
  return b;
}

// SIGTERM, then the program's end with exit 0.
void quit(ProgramProcess& program) {
  ASSERT_TRUE(program.signal_program(SIGTERM)) << log_tail(program.log());
  program.finish(kQuitTimeout);
  EXPECT_EQ(program.program_exit(), 0) << log_tail(program.log());
}

bool received_whole(FakeService& svc, const char* path, const char* part_name, const std::string& bytes) {
  size_t n = 0;
  for (const auto& req : svc.requests_to(path))
    for (const auto& part : req.parts)
      n += part.name == part_name && part.length == bytes.size() && part.sha256 == kv::test::sha256_hex(bytes);
  return n == 1;
}

}  // namespace

TEST(FullDisk, AnAms2SessionRecordedOnAFullDiskIsKeptTheUserToldOnceAndItIsUploadedOnceThereIsRoom) {
  FakeService svc;
  answer_sign_in(svc);
  svc.on("POST", kAms2Upload, Answer::json(200, R"({"status":"success","session_id":51})"));
  TempHome home;
  SmallDisk disk(home.app_data(), 4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  kv::test::lay_signed_in_home(home, settings_for(svc.base_url(), true, std::nullopt), svc.base_url(), kUser);
  const fs::path notices = home.root() / "notifications.jsonl";
  ShmWriter game(home.game_shm_name());
  game.write(in_the_menu());

  ProgramProcess program(KV_PROGRAM, home.root() / "run.log", {KV_NOTIFICATION_RECORDER, notices.string()});
  ASSERT_TRUE(program.wait_for_log("Application setup complete", kv::test::kPatience)) << log_tail(program.log());
  ASSERT_TRUE(program.wait_for_log("AMS2: starting shared memory capture loop", kv::test::kPatience));
  disk.fill();

  // Two sessions on the full disk: the first is refused and kept, the second kept behind it.
  const char* kept_lines[] = {"AMS2: não foi possível gravar a sessão ams2_interlagos_gp_",
                              "AMS2: sessão ams2_interlagos_gp_"};
  for (int session = 1; session <= 2; ++session) {
    game.write(kv::test::on_track(1, 0.0f));
    ASSERT_TRUE(logged(program, "AMS2: sess\xC3\xA3o detectada", session)) << log_tail(program.log());
    kv::test::drive_a_lap(game);
    game.write(in_the_menu());
    ASSERT_TRUE(logged(program, kept_lines[session - 1], 1)) << log_tail(program.log());
  }
  EXPECT_TRUE(program.log().find("mantida em mem\xC3\xB3ria at\xC3\xA9 o disco aceitar a grava\xC3\xA7\xC3\xA3o") !=
              std::string::npos);
  ASSERT_TRUE(kv::test::eventually([&] { return shown(notices, kDiskFull) == 1; })) << log_tail(program.log());
  EXPECT_TRUE(kv::test::session_files(home).empty());

  disk.make_room();
  ASSERT_TRUE(logged(program, kAms2Uploaded, 2)) << log_tail(program.log());
  auto files = kv::test::session_files(home);
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) {
    kv::test::expect_complete_session(file);
    EXPECT_TRUE(received_whole(svc, kAms2Upload, "session", kv::test::read_file(file))) << file;
  }
  EXPECT_EQ(svc.requests_to(kAms2Upload).size(), 2u) << log_tail(program.log());

  // A third session with room records and uploads as ever.
  game.write(kv::test::on_track(1, 0.0f));
  ASSERT_TRUE(logged(program, "AMS2: sess\xC3\xA3o detectada", 3));
  kv::test::drive_a_lap(game);
  game.write(in_the_menu());
  ASSERT_TRUE(logged(program, kAms2Uploaded, 3)) << log_tail(program.log());
  EXPECT_EQ(svc.requests_to(kAms2Upload).size(), 3u);
  EXPECT_EQ(shown(notices, kDiskFull), 1u) << "told once";
  EXPECT_EQ(count(program.log(), "capture loop ended with error"), 0u) << log_tail(program.log());

  quit(program);
}

TEST(FullDisk, SessionsUploadedWhileTheQueueCannotBeWrittenAreSentOnceAlsoAfterARestart) {
  FakeService svc;
  answer_sign_in(svc);
  svc.on("POST", kIracingUpload, Answer::json(200, R"({"status":"success","session_id":61})"));
  TempHome home;
  SmallDisk disk(home.app_data(), 4 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const fs::path folder = home.root() / "iracing";
  fs::create_directories(folder);
  kv::test::lay_signed_in_home(home, settings_for(svc.base_url(), false, folder), svc.base_url(), kUser);
  const fs::path notices = home.root() / "notifications.jsonl";
  // Finished sessions, as the start-up scan takes them.
  auto lay_session = [&](const std::string& name) {
    kv::test::write_file(folder / (name + ".ibt"), "telemetry of " + name);
    fs::last_write_time(folder / (name + ".ibt"), fs::file_time_type::clock::now() - 10min);
  };
  {
    ProgramProcess first(KV_PROGRAM, home.root() / "run-1.log");  // makes the queue's file
    ASSERT_TRUE(first.wait_for_log("Application setup complete", kv::test::kPatience)) << log_tail(first.log());
    quit(first);
  }
  for (const char* name : {"daytona", "spa", "suzuka"}) lay_session(name);
  disk.fill();
  {
    ProgramProcess program(KV_PROGRAM, home.root() / "run-2.log", {KV_NOTIFICATION_RECORDER, notices.string()});
    ASSERT_TRUE(logged(program, kIracingUploaded, 3)) << log_tail(program.log());
    EXPECT_EQ(count(program.log(), "Failed to enqueue bundle: database or disk is full"), 3u)
        << log_tail(program.log());
    ASSERT_TRUE(kv::test::eventually([&] { return shown(notices, kDiskFull) == 1; })) << log_tail(program.log());
    disk.make_room();
    ASSERT_TRUE(program.wait_for_log("Upload queue caught up: ", kv::test::kPatience)) << log_tail(program.log());
    EXPECT_EQ(svc.requests_to(kIracingUpload).size(), 3u);
    EXPECT_EQ(shown(notices, kDiskFull), 1u);
    quit(program);
  }
  // The next start's scan offers only the new session. The scan tells its count once it has
  // handed on every session it found, so the upload it handed on may be logged before it.
  lay_session("monza");
  ProgramProcess again(KV_PROGRAM, home.root() / "run-3.log");
  ASSERT_TRUE(again.wait_for_log(kIracingUploaded, kv::test::kPatience)) << log_tail(again.log());
  ASSERT_TRUE(again.wait_for_log("Scan found ", kv::test::kPatience)) << log_tail(again.log());
  EXPECT_TRUE(again.log().find("Scan found 1 unuploaded file(s)") != std::string::npos) << log_tail(again.log());
  EXPECT_EQ(svc.requests_to(kIracingUpload).size(), 4u);
  EXPECT_TRUE(received_whole(svc, kIracingUpload, "ibt", "telemetry of monza"));
  for (const char* name : {"daytona", "spa", "suzuka"})
    EXPECT_TRUE(received_whole(svc, kIracingUpload, "ibt", std::string("telemetry of ") + name)) << name;
  quit(again);
}
