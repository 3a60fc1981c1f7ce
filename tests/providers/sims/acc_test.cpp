// The ACC provider on a real folder: pairing of .ld and .ldx, the stability wait and its 120 s skip
// (shortened), the poll scan's baseline and letter case of the pair's names.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "folder_provider_test.hpp"
#include "providers/sims/acc.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = kv::test::kPatience;

kv::AccProviderConfig fast_config(std::chrono::nanoseconds max_wait = 5s) {
  kv::AccProviderConfig config;
  config.watch = kv::test::fast_watch();
  config.stability = {20ms, max_wait, std::nullopt, 6};
  return config;
}

class AccProviderTest : public kv::test::FolderProviderTest {
 protected:
  void SetUp() override {
    make_folder(fs::path("Documents") / "Assetto Corsa Competizione" / "MoTeC");
    context.settings.acc_watch_path = folder.string();
  }
  void start(kv::AccProviderConfig config = fast_config()) {
    started(kv::start_acc_provider(context, inbox.sender, stop, config), "ACC");
  }
};

TEST_F(AccProviderTest, LateLdxCompletesThePendingLd) {
  start();
  kv::test::write_file(folder / " s1 .ld", std::string(1000, 'd'));
  ASSERT_TRUE(logs.wait_for("ACC: Detected .ld file: \"" + (folder / " s1 .ld").string() + "\"")) << logs.text();
  EXPECT_FALSE(inbox.receive(200ms));
  kv::test::write_file(folder / " s1 .ldx", "index");
  auto bundle = inbox.receive(kWait);
  ASSERT_TRUE(bundle) << logs.text();
  EXPECT_EQ(bundle->sim_id, "acc");
  EXPECT_EQ(bundle->session_name, " s1 ");  // not trimmed
  EXPECT_EQ(bundle->primary_file, folder / " s1 .ld");
  EXPECT_EQ(bundle->secondary_file, folder / " s1 .ldx");
  EXPECT_TRUE(logs.contains("ACC: .ldx appeared for pending .ld:  s1 ")) << logs.text();
  EXPECT_TRUE(logs.contains("ACC: Waiting for file stability (0s):  s1 "));
  EXPECT_TRUE(logs.contains("ACC: File stable, emitting bundle:  s1 "));
}

TEST_F(AccProviderTest, UpperCasePairCarriesTheRealLdxPath) {
  start();
  kv::test::write_file(folder / "CASE.LDX", "index");
  kv::test::write_file(folder / "CASE.LD", std::string(100, 'd'));
  auto bundle = inbox.receive(kWait);
  ASSERT_TRUE(bundle) << logs.text();
  EXPECT_EQ(bundle->session_name, "CASE");
  EXPECT_EQ(bundle->primary_file, folder / "CASE.LD");
  EXPECT_EQ(bundle->secondary_file, folder / "CASE.LDX");
}

// The .ld grows at each of the wait's own polls, so it never counts as stable however late the
// provider's thread runs.
TEST_F(AccProviderTest, GrowingLdIsSkippedAfterMaxWait) {
  const fs::path ld = folder / "grow.ld";
  auto polls = std::make_shared<std::atomic<uint32_t>>(0);
  auto config = fast_config(1s);
  config.stability.before_size_poll = [ld, polls] {
    std::ofstream(ld, std::ios::binary | std::ios::app) << "data" << std::flush;
    ++*polls;
  };
  start(config);
  kv::test::write_file(folder / "grow.ldx", "index");
  kv::test::write_file(ld, "data");
  const bool skipped = logs.wait_for("ACC: File not stable within 1s — skipping upload: grow", kWait);
  const bool sent_before_skip = inbox.receive(0ms).has_value();
  EXPECT_TRUE(skipped) << logs.text();
  EXPECT_FALSE(sent_before_skip);
  EXPECT_GE(polls->load(), kv::max_polls(config.stability)) << "skipped only once every poll was made";
  // The watcher's reports of the growth during the wait found the name claimed.
  EXPECT_TRUE(logs.contains("ACC: Already processing session grow")) << logs.text();
}

// A pair whose .ld or .ldx is not a regular file (a FIFO, a link) is never waited for or sent.
TEST_F(AccProviderTest, PairsWithAFifoOrASymlinkAreSkipped) {
  kv::test::write_aged(home.root() / "secret.txt", "secret", 600s);
  start();
  kv::test::make_fifo(folder / "f.ld");
  kv::test::write_aged(folder / "f.ldx", "i", 600s);
  kv::test::write_aged(folder / "g.ld", "d", 600s);
  kv::test::make_fifo(folder / "g.ldx");
  fs::create_symlink("../../../../secret.txt", folder / "h.ld");
  kv::test::write_aged(folder / "h.ldx", "i", 600s);
  kv::test::write_aged(folder / "ok.ld", "d", 600s);
  kv::test::write_aged(folder / "ok.ldx", "i", 600s);
  auto bundle = inbox.receive(kWait);
  ASSERT_TRUE(bundle) << logs.text();
  EXPECT_EQ(bundle->session_name, "ok");
  for (auto name : {"f.ld", "g.ldx", "h.ld"})
    EXPECT_TRUE(logs.wait_for("ACC: Not a regular file, skipped: \"" + (folder / name).string() + "\"", kWait))
        << name << logs.text();
  EXPECT_FALSE(inbox.receive(300ms));
  for (auto name : {"f", "g", "h"})
    EXPECT_FALSE(logs.contains(std::string("ACC: Waiting for file stability (0s): ") + name)) << logs.text();
}

TEST_F(AccProviderTest, BaselinePairsAreIgnoredAndLoneFilesSkipped) {
  kv::test::write_aged(folder / "old.ld", "d", 600s);
  kv::test::write_aged(folder / "old.ldx", "i", 600s);
  kv::test::write_aged(folder / "lone.ld", "d", 600s);
  kv::test::write_aged(folder / "upper.LD", "d", 600s);
  kv::test::write_aged(folder / "upper.ldx", "i", 600s);
  start();
  EXPECT_TRUE(logs.contains("ACC: Poll scan baseline — 1 existing pairs ignored")) << logs.text();
  EXPECT_FALSE(inbox.receive(500ms));
}

TEST_F(AccProviderTest, PollScanSchedulesAPairTheWatcherMissed) {
  // A pair written with an old time after the baseline: the poll scan finds it (the watcher too;
  // whichever is first claims the name).
  start();
  kv::test::write_aged(folder / "late.ldx", "i", 600s);
  kv::test::write_aged(folder / "late.ld", "d", 600s);
  auto bundle = inbox.receive(kWait);
  ASSERT_TRUE(bundle) << logs.text();
  EXPECT_EQ(bundle->session_name, "late");
  ASSERT_TRUE(logs.wait_for("ACC: Poll scan found new pair: late", kWait)) << logs.text();
}

TEST_F(AccProviderTest, StopDuringWaitReleasesTheName) {
  start(fast_config(3600s));
  kv::test::write_file(folder / "held.ldx", "i");
  kv::test::write_file(folder / "held.ld", "");  // empty: the wait goes on
  ASSERT_TRUE(logs.wait_for("ACC: Waiting for file stability (0s): held")) << logs.text();
  EXPECT_TRUE(context.names->processing_sessions.contains("held"));
  stop->store(true);
  ASSERT_TRUE(thread->wait_finished(kWait)) << logs.text();
  EXPECT_FALSE(context.names->processing_sessions.contains("held"));
  EXPECT_TRUE(logs.contains("ACC: File watcher stopped"));
  EXPECT_TRUE(logs.contains("ACC: Poll scan stopped"));
}

}  // namespace

namespace {

// The program's watcher waits for its next batch without a limit: the stop itself wakes it.
TEST_F(AccProviderTest, StopWakesAWatcherThatWaitsWithoutALimit) {
  auto config = fast_config();
  config.watch.receive_wait = std::nullopt;
  config.watch.poll_scan_interval = 3600s;
  start(config);
  stop->store(true);
  ASSERT_TRUE(thread->wait_finished(kWait)) << logs.text();
  EXPECT_TRUE(logs.contains("ACC: File watcher stopped"));
  EXPECT_TRUE(logs.contains("ACC: Poll scan stopped"));
}

}  // namespace
