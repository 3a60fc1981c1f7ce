/*
 * Tests the start-up scan that finds simulator sessions not yet uploaded, hands each one on as a
 * SessionBundle and returns how many it handed on. Each test builds an EngineFixture over a
 * temporary home and writes ACC .ld/.ldx pairs or aged iRacing .ibt files. It points the settings
 * at those folders, runs scan_unuploaded_sessions, then drains the channel from
 * install_bundle_channel to compare names and order. Rows set through f.queue decide which
 * sessions the scan leaves out. The last tests hold claims in the engine's in-flight set to show
 * the scan pacing itself by SCAN_BATCH.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "engine_fixture.hpp"
#include "log_capture.hpp"
#include "patience.hpp"

using namespace kv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Keeps the channel's order, so a test can compare the whole hand-on sequence as one vector.
std::vector<std::string> names_of(const std::vector<SessionBundle>& bundles) {
  std::vector<std::string> out;
  for (auto& b : bundles) out.push_back(b.session_name);
  return out;
}

}  // namespace

// Signed in but with no bundle channel installed: the pair on disk is not counted and the
// not-ready warning appears exactly once.
TEST(SessionScan, BeforeTheEngineStartsWarnsAndCountsNothing) {
  test::LogCapture log;
  test::EngineFixture f;
  f.sign_in();
  const fs::path acc = f.home.root() / "acc";
  test::write_file(acc / "a.ld", "ld");
  test::write_file(acc / "a.ldx", "ldx");
  f.set_settings([&](AppSettings& s) { s.acc_watch_path = acc.string(); });

  EXPECT_EQ(f.run(scan_unuploaded_sessions(*f.app)), 0u);
  EXPECT_EQ(log.count("Scan skipped \xE2\x80\x94 sync engine not ready"), 1u);
}

// The channel is installed but sign_in is never called; the scan returns 0 and logs no line
// containing "Scan" at all.
TEST(SessionScan, SignedOutCountsNothingSilently) {
  test::LogCapture log;
  test::EngineFixture f;
  auto channel = test::install_bundle_channel(f);
  const fs::path acc = f.home.root() / "acc";
  test::write_file(acc / "a.ld", "ld");
  test::write_file(acc / "a.ldx", "ldx");
  f.set_settings([&](AppSettings& s) { s.acc_watch_path = acc.string(); });

  EXPECT_EQ(f.run(scan_unuploaded_sessions(*f.app)), 0u);
  EXPECT_TRUE(test::drain(channel).empty());
  EXPECT_FALSE(log.contains("Scan"));
}

TEST(SessionScan, AccPairsNeedALowerCaseLdAndAnLdxFoundIgnoringCase) {
  test::TempHome home;
  const fs::path dir = home.root() / "acc";
  // Only a and d pair up. b has no .ldx, c's .ld is upper case, e has no .ld and notes.txt is
  // neither. d shows the .ldx matched in any case.
  for (auto name : {"a.ld", "a.ldx", "b.ld", "c.LD", "c.ldx", "d.ld", "d.LDX", "e.ldx", "notes.txt"})
    test::write_file(dir / name, "x");
  // Pairs come back ordered by stem.
  auto pairs = list_acc_pairs(dir);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].stem, "a");
  EXPECT_EQ(pairs[0].ld_path, dir / "a.ld");
  EXPECT_EQ(pairs[0].ldx_path, dir / "a.ldx");
  EXPECT_EQ(pairs[1].stem, "d");
  EXPECT_EQ(pairs[1].ldx_path, dir / "d.LDX");  // the real name of the sibling
  // A folder that does not exist yields an empty list rather than an error.
  EXPECT_TRUE(list_acc_pairs(home.root() / "missing").empty());
}

TEST(SessionScan, HandsOnWhatTheQueueDoesNotHoldAsCompletedOrUnavailable) {
  test::LogCapture log;
  test::EngineFixture f;
  f.sign_in();
  auto channel = test::install_bundle_channel(f);
  const fs::path acc = f.home.root() / "acc";
  const fs::path ir = f.home.root() / "iracing";
  // The five queue states below show what is left out. Completed and unavailable are dropped. A
  // pending row and a session with five failed retries are still handed on.
  for (auto stem : {"a", "done", "gone", "waiting", "failed"}) {
    test::write_file(acc / (std::string(stem) + ".ld"), "ld");
    test::write_file(acc / (std::string(stem) + ".ldx"), "ldx");
  }
  // Aged 600 s so the files count as finished. fresh.ibt, only 30 s old, and other.txt are not
  // handed on. The .IBT upper-case extension is accepted.
  test::write_aged(ir / "race.IBT", "ibt", 600s);
  test::write_aged(ir / " spaced .ibt", "ibt", 600s);
  test::write_aged(ir / "fresh.ibt", "ibt", 30s);
  test::write_aged(ir / "other.txt", "txt", 600s);
  f.set_settings([&](AppSettings& s) {
    s.acc_watch_path = acc.string();
    s.iracing_watch_path = ir.string();
  });
  auto acc_bundle = [&](const std::string& stem) {
    return SessionBundle{"acc", stem, acc / (stem + ".ld"), acc / (stem + ".ldx"), utc_now()};
  };
  f.run(f.queue->mark_completed(acc_bundle("done")));
  f.run(f.queue->mark_unavailable(acc_bundle("gone"), "why"));
  f.run(f.queue->insert_offline_row(acc_bundle("waiting")));
  for (int i = 0; i < 5; ++i) f.run(f.queue->schedule_retry(acc_bundle("failed"), "network"));

  EXPECT_EQ(f.run(scan_unuploaded_sessions(*f.app)), 5u);
  auto sent = test::drain(channel);
  // ACC comes before iRacing, each in listing order. " spaced .ibt" sorts before "race.IBT"
  // because a space sorts below 'r', and its session name is trimmed to "spaced".
  EXPECT_EQ(names_of(sent), (std::vector<std::string>{"a", "failed", "waiting", "spaced", "race"}));
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].sim_id, "acc");
  EXPECT_EQ(sent[0].primary_file, acc / "a.ld");
  EXPECT_EQ(sent[0].secondary_file, acc / "a.ldx");
  EXPECT_EQ(sent[4].sim_id, "iracing");
  EXPECT_EQ(sent[4].primary_file, ir / "race.IBT");
  // iRacing sessions are a single file, so secondary_file stays empty.
  EXPECT_FALSE(sent[4].secondary_file);
  // detected_at is stamped at scan time, not taken from the file's age.
  EXPECT_LE(utc_now() - sent[4].detected_at, std::chrono::minutes(1));
  EXPECT_EQ(log.count("Scan found 5 unuploaded file(s)"), 1u);
}

// Sessions are the simulators' own regular files: a FIFO would hang the upload worker and a link
// would upload a file from anywhere. Neither is handed on; each is named in a DEBUG line.
TEST(SessionScan, OnlyRegularFilesAreHandedOn) {
  test::LogCapture log;
  test::EngineFixture f;
  f.sign_in();
  auto channel = test::install_bundle_channel(f);
  const fs::path acc = f.home.root() / "acc";
  const fs::path ir = f.home.root() / "iracing";
  test::write_aged(f.home.root() / "secret.txt", "secret", 600s);
  test::write_aged(ir / "race.ibt", "ibt", 600s);
  test::make_fifo(ir / "a.ibt");
  fs::create_symlink("../secret.txt", ir / "c.ibt");
  fs::create_symlink("/etc/hostname", ir / "etc.ibt");
  test::write_file(acc / "a.ld", "ld");
  test::write_file(acc / "a.ldx", "ldx");
  test::make_fifo(acc / "f.ld");
  test::write_file(acc / "f.ldx", "ldx");
  test::write_file(acc / "g.ld", "ld");
  test::make_fifo(acc / "g.ldx");
  fs::create_symlink("../secret.txt", acc / "h.ld");
  test::write_file(acc / "h.ldx", "ldx");
  // The configured folder itself may be reached through a link.
  fs::create_symlink(ir, f.home.root() / "iracing-link");
  f.set_settings([&](AppSettings& s) {
    s.acc_watch_path = acc.string();
    s.iracing_watch_path = (f.home.root() / "iracing-link").string();
  });

  EXPECT_EQ(f.run(scan_unuploaded_sessions(*f.app)), 2u);
  EXPECT_EQ(names_of(test::drain(channel)), (std::vector<std::string>{"a", "race"}));
  // Skipped entries are logged under the configured path, through iracing-link. The folder link
  // itself is followed, since race is found, but links inside it are not. For an ACC pair, only
  // the half that is not a regular file is named.
  for (fs::path p : {acc / "f.ld", acc / "g.ldx", acc / "h.ld", f.home.root() / "iracing-link" / "a.ibt",
                     f.home.root() / "iracing-link" / "c.ibt", f.home.root() / "iracing-link" / "etc.ibt"})
    EXPECT_EQ(log.count("Not a regular file, skipped: \"" + p.string() + "\""), 1u) << p << log.text();
}

// Only simulators that are enabled and have a folder set are looked at; no detection is made.
TEST(SessionScan, CoversOnlyEnabledSimulatorsWithAnExistingFolder) {
  // Each case switches one simulator off or leaves its folder unset. The expected list is what the
  // channel must receive, in order.
  struct Case {
    const char* what;
    bool acc_enabled, set_acc, iracing_enabled, set_iracing, folders_exist;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"both", true, true, true, true, true, {"a", "race"}},
      {"acc without a folder", true, false, true, true, true, {"race"}},
      {"acc off", false, true, true, true, true, {"race"}},
      {"iracing off", true, true, false, true, true, {"a"}},
      {"iracing without a folder", true, true, true, false, true, {"a"}},
      {"folders missing", true, true, true, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::LogCapture log;
    test::EngineFixture f;
    f.sign_in();
    auto channel = test::install_bundle_channel(f);
    const fs::path acc = f.home.root() / "acc";
    const fs::path ir = f.home.root() / "iracing";
    // With folders_exist false nothing is created, so the set paths point at missing folders and
    // the scan finds nothing.
    if (c.folders_exist) {
      test::write_file(acc / "a.ld", "ld");
      test::write_file(acc / "a.ldx", "ldx");
      test::write_aged(ir / "race.ibt", "ibt", 600s);
    }
    f.set_settings([&](AppSettings& s) {
      s.acc_enabled = c.acc_enabled;
      s.iracing_enabled = c.iracing_enabled;
      if (c.set_acc) s.acc_watch_path = acc.string();
      if (c.set_iracing) s.iracing_watch_path = ir.string();
    });
    EXPECT_EQ(f.run(scan_unuploaded_sessions(*f.app)), c.expected.size());
    EXPECT_EQ(names_of(test::drain(channel)), c.expected);
    // "Scan found" is logged only when at least one session was handed on.
    EXPECT_EQ(log.contains("Scan found"), !c.expected.empty());
  }
}

TEST(SessionScan, AClosedChannelDropsTheBundlesWithoutALine) {
  test::LogCapture log;
  test::EngineFixture f;
  f.sign_in();
  auto channel = test::install_bundle_channel(f);
  // Closed before the scan, so every send fails. The bundles are not counted and no Scan line is
  // written.
  channel->close();
  const fs::path acc = f.home.root() / "acc";
  test::write_file(acc / "a.ld", "ld");
  test::write_file(acc / "a.ldx", "ldx");
  f.set_settings([&](AppSettings& s) { s.acc_watch_path = acc.string(); });
  EXPECT_EQ(f.run(scan_unuploaded_sessions(*f.app)), 0u);
  EXPECT_FALSE(log.contains("Scan"));
}

// A backlog larger than the channel advances as the channel is read.
TEST(SessionScan, WaitsWhileTheChannelIsFull) {
  test::EngineFixture f;
  f.sign_in();
  auto channel = test::install_bundle_channel(f);
  const fs::path acc = f.home.root() / "acc";
  for (int i = 0; i < 40; ++i) {
    test::write_file(acc / fmt::format("s{:02}.ld", i), "ld");
    test::write_file(acc / fmt::format("s{:02}.ldx", i), "ldx");
  }
  f.set_settings([&](AppSettings& s) { s.acc_watch_path = acc.string(); });
  // Spawned as a future instead of f.run because the scan blocks while the channel is full. This
  // thread must keep draining for the scan to finish.
  auto counted = asio::co_spawn(f.app->runtime().executor(), scan_unuploaded_sessions(*f.app), asio::use_future);
  std::vector<SessionBundle> got;
  test::eventually([&] {
    for (auto& b : test::drain(channel)) got.push_back(std::move(b));
    return got.size() >= 40;
  });
  // get() waits for the scan's own count, which covers all 40 even though the channel never held
  // them at once.
  EXPECT_EQ(counted.get(), 40u);
  EXPECT_EQ(got.size(), 40u);
}

// A folder larger than a batch: the first batch is handed on before the scan answers, the next
// only once fewer than a batch of sessions are on their way, and every session is handed on once,
// in listing order, however the batches fall.
TEST(SessionScan, ALargeFolderIsHandedOnABatchAtATimeAsTheEngineTakesItDown) {
  test::EngineFixture f;
  f.sign_in();
  auto channel = test::install_bundle_channel(f);
  const fs::path ir = f.home.root() / "iracing";
  // Three full batches plus 5, so the last batch is a partial one.
  constexpr size_t kSessions = 3 * SCAN_BATCH + 5;
  std::vector<std::string> names;
  for (size_t i = 0; i < kSessions; ++i) {
    names.push_back(fmt::format("race{:03}", i));
    test::write_aged(ir / (names.back() + ".ibt"), "ibt", 600s);
  }
  f.set_settings([&](AppSettings& s) { s.iracing_watch_path = ir.string(); });
  // A batch of sessions already on their way: the engine has no room.
  for (size_t i = 0; i < SCAN_BATCH; ++i)
    ASSERT_TRUE(f.engine->inflight_sessions().try_claim(fmt::format("busy{}", i)));

  // The scan answers with the full count after only the first batch has gone out. The rest follow
  // after it returns.
  EXPECT_EQ(f.run(scan_unuploaded_sessions(*f.app)), kSessions);
  std::vector<std::string> got = names_of(test::drain(channel));
  EXPECT_EQ(got, std::vector<std::string>(names.begin(), names.begin() + SCAN_BATCH));
  // The SCAN_BATCH busy claims are still held, so the second batch must not appear during this
  // wait.
  std::this_thread::sleep_for(300ms);  // the next batch waits for room meanwhile
  EXPECT_TRUE(test::drain(channel).empty());

  // One of the rest uploaded meanwhile (by another scan's hand-on) is left out.
  const std::string uploaded = names[2 * SCAN_BATCH];
  f.run(f.queue->mark_completed(SessionBundle{"iracing", uploaded, ir / (uploaded + ".ibt"), std::nullopt, utc_now()}));
  names.erase(names.begin() + 2 * SCAN_BATCH);

  // Room again: the rest comes, each session once.
  for (size_t i = 0; i < SCAN_BATCH; ++i) f.engine->inflight_sessions().release(fmt::format("busy{}", i));
  EXPECT_TRUE(test::eventually([&] {
    for (auto& n : names_of(test::drain(channel))) got.push_back(n);
    return got.size() >= names.size();
  }));
  // Exact equality proves listing order and no duplicates across the batch boundaries.
  EXPECT_EQ(got, names);
  // A short extra wait confirms nothing trails in after the last batch.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(test::drain(channel).empty());
}
