// The iRacing provider on a real folder: the finalization wait, the poll scan's baseline, the .ibt
// rule, detection at start and a stop while a wait is pending.
#include <gtest/gtest.h>

#include "folder_provider_test.hpp"
#include "providers/sims/iracing.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The one patience used for every wait on the inbox and the logs in this file.
constexpr auto kWait = kv::test::kPatience;

// Polls every 10 ms so a test runs in milliseconds, while keeping the 120 s quiescence; files
// written with `write_aged` at 200 s are past it, fresh writes are not.
kv::IracingProviderConfig fast_config(std::chrono::nanoseconds max_wait = 60s) {
  kv::IracingProviderConfig config;
  config.watch = kv::test::fast_watch();
  config.finalization = {10ms, max_wait, 120s, 5};
  return config;
}

// Fixture for the running provider: the folder is made under the temporary home and named in the
// settings, so no auto-detection is involved.
class IracingProviderTest : public kv::test::FolderProviderTest {
 protected:
  void SetUp() override {
    make_folder(fs::path("Documents") / "iRacing" / "telemetry");
    context.settings.iracing_watch_path = folder.string();
  }
  // `started` waits for the baseline and watch log lines, so files written after `start()` are
  // seen as new and not as baseline.
  void start(kv::IracingProviderConfig config = fast_config()) {
    started(kv::start_iracing_provider(context, inbox.sender, stop, config), "iRacing");
  }
};

// The extension check ignores case and looks only at the last extension; the name drops that
// extension and trims spaces, and a name left empty gives no session name.
TEST(IracingNames, IbtRuleAndSessionName) {
  struct Case {
    const char* file;
    bool ibt;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"race.ibt", true, "race"},          {"race.IBT", true, "race"}, {"race.Ibt", true, "race"},
      {"race.ibt.tmp", false, "race.ibt"}, {"race", false, "race"},    {"  spaced  .ibt", true, "spaced"},
      {"   .ibt", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::is_ibt_file(fs::path("/t") / c.file), c.ibt) << c.file;
    EXPECT_EQ(kv::session_name_from_path(fs::path("/t") / c.file), c.name) << c.file;
  }
}

TEST_F(IracingProviderTest, QuietUpperCaseFileIsSentAndTmpIgnored) {
  start();
  // A `.tmp` file never reaches the logs at all, not even as skipped.
  kv::test::write_file(folder / "race.ibt.tmp", "partial");
  // Aged 200 s, past the 120 s quiescence, so the file is finalized after the stable polls.
  kv::test::write_aged(folder / "race.IBT", std::string(4096, 'x'), 200s);
  auto bundle = inbox.receive(kWait);
  ASSERT_TRUE(bundle) << logs.text();
  EXPECT_EQ(bundle->sim_id, "iracing");
  EXPECT_EQ(bundle->session_name, "race");
  EXPECT_EQ(bundle->primary_file, folder / "race.IBT");
  EXPECT_EQ(bundle->secondary_file, std::nullopt);
  EXPECT_TRUE(logs.contains("iRacing: Waiting for session finalization: race (stable 0s + mtime quiescence 120s)"));
  EXPECT_TRUE(logs.contains("iRacing: Session finalized (4096 bytes), emitting: race")) << logs.text();
  EXPECT_FALSE(logs.contains("race.ibt.tmp")) << logs.text();
}

// Entries that are not regular files are never waited for: a FIFO would block the upload, and a
// link would send a file from elsewhere.
TEST_F(IracingProviderTest, FifosAndSymlinksAreSkipped) {
  // The target lies outside the watched folder and is aged enough to pass every rule if it were
  // followed.
  kv::test::write_aged(home.root() / "secret.txt", "secret", 600s);
  start();
  kv::test::make_fifo(folder / "a.ibt");
  // A relative link climbing out of the watched folder to that target.
  fs::create_symlink("../../../../secret.txt", folder / "c.ibt");
  fs::create_symlink("/etc/hostname", folder / "etc.ibt");
  kv::test::write_aged(folder / "race.ibt", "data", 200s);
  auto bundle = inbox.receive(kWait);
  ASSERT_TRUE(bundle) << logs.text();
  EXPECT_EQ(bundle->session_name, "race");
  for (auto name : {"a.ibt", "c.ibt", "etc.ibt"})
    EXPECT_TRUE(logs.wait_for("iRacing: Not a regular file, skipped: \"" + (folder / name).string() + "\"", kWait))
        << name << logs.text();
  // After the regular file's bundle, nothing else arrives from the skipped entries.
  EXPECT_FALSE(inbox.receive(200ms));
  for (auto name : {": a ", ": c ", ": etc "})
    EXPECT_FALSE(logs.contains(std::string("iRacing: Waiting for session finalization") + name)) << logs.text();
}

TEST_F(IracingProviderTest, FutureModificationTimeIsNeverFinalized) {
  start(fast_config(1s));
  // A negative age puts the last write an hour in the future; with a 1 s max wait the provider
  // gives up and logs the skip.
  kv::test::write_aged(folder / "future.ibt", "data", -3600s);
  ASSERT_TRUE(logs.wait_for("iRacing: Session not finalized within 1s — skipping upload: future")) << logs.text();
  EXPECT_FALSE(inbox.receive(0ms));
}

TEST_F(IracingProviderTest, RecentlyWrittenFileWaitsForQuiescence) {
  // Equal sizes from the first polls, but the last write is new: the 120 s rule holds it back.
  start(fast_config(500ms));
  // Written now, so the 120 s rule holds it; the 500 ms max wait shows as "0s" in the log.
  kv::test::write_file(folder / "fresh.ibt", "data");
  ASSERT_TRUE(logs.wait_for("iRacing: Session not finalized within 0s — skipping upload: fresh")) << logs.text();
  EXPECT_TRUE(logs.contains("iRacing: Poll skip — still writing: fresh")) << logs.text();
  EXPECT_FALSE(inbox.receive(0ms));
}

TEST_F(IracingProviderTest, BaselineFilesAreNotScheduled) {
  // Present before start, so both count in the baseline and are never scheduled.
  kv::test::write_aged(folder / "old.ibt", "data", 600s);
  kv::test::write_aged(folder / "older.ibt", "data", 900s);
  start();
  EXPECT_TRUE(logs.contains("iRacing: Poll scan baseline — 2 existing .ibt ignored")) << logs.text();
  EXPECT_FALSE(inbox.receive(500ms));  // five poll ticks
  EXPECT_FALSE(logs.contains("scheduling")) << logs.text();
}

TEST_F(IracingProviderTest, StopDuringWaitReleasesTheNameAndEndsTheThread) {
  start(fast_config(3600s));
  // A future write time keeps the wait pending for up to an hour, so the stop lands in the middle
  // of it.
  kv::test::write_aged(folder / "long.ibt", "data", -3600s);
  ASSERT_TRUE(logs.wait_for("iRacing: Waiting for session finalization: long")) << logs.text();
  // The name is claimed while the wait runs; the check after the thread ends shows the stop
  // releases it.
  EXPECT_TRUE(context.names->finalizing_sessions.contains("long"));
  stop->store(true);
  ASSERT_TRUE(thread->wait_finished(kWait)) << logs.text();
  EXPECT_FALSE(context.names->finalizing_sessions.contains("long"));
  EXPECT_TRUE(logs.contains("iRacing: File watcher stopped"));
  EXPECT_TRUE(logs.contains("iRacing: Poll scan stopped")) << logs.text();
}

TEST_F(IracingProviderTest, StartResolvesTheFolder) {
  struct Case {
    std::optional<std::string> setting;
    bool make_proton_folder;
    bool expect_thread;
    std::string expected_log;
  };
  // The Proton prefix path that the provider finds on its own when no setting is given.
  const fs::path proton =
      home.home() / ".steam/steam/steamapps/compatdata/266410/pfx/drive_c/users/steamuser/Documents/iRacing/telemetry";
  // Removes the fixture's folder so the first case finds no folder to use.
  fs::remove_all(home.home() / "Documents");
  const Case cases[] = {
      {std::nullopt, false, false, "iRacing: Telemetry folder not found. Provider idle."},
      {(home.root() / "missing").string(), false, false,
       "iRacing: Watch path does not exist: \"" + (home.root() / "missing").string() + "\""},
      {std::nullopt, true, true, "iRacing: Auto-detected telemetry path: \"" + proton.string() + "\""},
  };
  for (const auto& c : cases) {
    // The Proton folder, once made, stays; only the last case makes it, so the first case still
    // finds nothing.
    if (c.make_proton_folder) fs::create_directories(proton);
    context.settings.iracing_watch_path = c.setting;
    // A stop flag per case: setting it ends that case's thread without touching the fixture's
    // flag.
    auto flag = kv::test::new_stop_flag();
    auto t = kv::start_iracing_provider(context, inbox.sender, flag, fast_config());
    // An idle provider returns nullptr rather than a thread.
    EXPECT_EQ(t != nullptr, c.expect_thread) << c.expected_log;
    EXPECT_TRUE(logs.wait_for(c.expected_log, kWait)) << logs.text();
    flag->store(true);
    if (t) {
      // The 60 s here is the default max wait of `fast_config`.
      EXPECT_TRUE(logs.wait_for("iRacing: Starting file watcher on \"" + proton.string() +
                                "\" (finalize: 60s stable + 120s mtime quiescence)"));
      EXPECT_TRUE(t->wait_finished(kWait));
    }
  }
}

}  // namespace

namespace {

TEST_F(IracingProviderTest, FullChannelHoldsTheClaimUntilStopAndClosedChannelIsLogged) {
  // No room in the channel: the finished task waits in its send, holding the name.
  auto full = std::make_shared<kv::BundleChannel>(inbox.io, 0);
  thread = kv::start_iracing_provider(context, full, stop, fast_config());
  ASSERT_TRUE(thread);
  ASSERT_TRUE(logs.wait_for("iRacing: Watching ")) << logs.text();
  kv::test::write_aged(folder / "queued.ibt", "data", 200s);
  ASSERT_TRUE(logs.wait_for("iRacing: Session finalized (4 bytes), emitting: queued")) << logs.text();
  // Gives the finished task time to reach its blocked send before checking that the name is still
  // held.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(context.names->finalizing_sessions.contains("queued"));
  stop->store(true);
  ASSERT_TRUE(thread->wait_finished(kWait)) << logs.text();
  // The stop ends the blocked send and releases the name without logging a send failure.
  EXPECT_FALSE(context.names->finalizing_sessions.contains("queued"));
  EXPECT_FALSE(logs.contains("Failed to send bundle"));

  // A closed channel: the send fails at once, is logged and the name is released.
  auto closed = std::make_shared<kv::BundleChannel>(inbox.io, 1);
  closed->close();
  // A new flag, as the old one is already set; replacing `thread` leaves only this provider for
  // TearDown to wait on.
  stop = kv::test::new_stop_flag();
  thread = kv::start_iracing_provider(context, closed, stop, fast_config());
  ASSERT_TRUE(thread);
  // `queued.ibt` is still in the folder, so this start counts it as baseline.
  ASSERT_TRUE(logs.wait_for("iRacing: Poll scan baseline — 1 existing .ibt ignored")) << logs.text();
  // The first provider already logged one "Watching" line, so this waits for the second.
  ASSERT_TRUE(logs.wait_for("iRacing: Watching ", kWait, 2)) << logs.text();
  kv::test::write_aged(folder / "lost.ibt", "data", 200s);
  ASSERT_TRUE(logs.wait_for("iRacing: Failed to send bundle to upload engine: channel closed")) << logs.text();
}

}  // namespace
