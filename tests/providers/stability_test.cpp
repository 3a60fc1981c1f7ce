// The stability rules and the stability wait, on real files.
#include <gtest/gtest.h>

#include "provider_test_support.hpp"
#include "providers/provider_context.hpp"
#include "providers/session_names.hpp"
#include "platform/file_names.hpp"
#include "providers/stability.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::StabilityConfig;
using kv::StabilityDecision;

namespace {

// The poll limit is max wait divided by the poll interval.
TEST(Stability, MaxPolls) {
  struct Case {
    StabilityConfig config;
    uint32_t expected;
  };
  const Case cases[] = {
      {kv::IRACING_FINALIZATION, 3600},
      {kv::ACC_STABILITY, 240},
      {{0ms, 5ms, std::nullopt, 1}, 5},  // divisor taken as 1
      {{300ms, 1000ms, std::nullopt, 1}, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::max_polls(c.config), c.expected);
}

TEST(Stability, FileSizeAndModificationAge) {
  kv::test::TempHome home;
  const fs::path old_file = home.root() / "old.ibt", future = home.root() / "future.ibt";
  // Sets the file's last write 200 s in the past.
  kv::test::write_aged(old_file, "12345", 200s);
  kv::test::write_aged(future, "1", -3600s);
  EXPECT_EQ(kv::current_file_size(old_file), 5u);
  // A missing file reads as size 0 rather than as an error.
  EXPECT_EQ(kv::current_file_size(home.root() / "missing"), 0u);
  // 200 s old: written before 120 s ago but not before 300 s ago.
  EXPECT_TRUE(kv::is_modified_before(old_file, 120s));
  EXPECT_FALSE(kv::is_modified_before(old_file, 300s));
  // A future write time is never "before", even for an age of 0.
  EXPECT_FALSE(kv::is_modified_before(future, 0s));
  EXPECT_FALSE(kv::is_modified_before(home.root() / "missing", 0s));
  // The folder listing's own time gives the same answers, with no lookup of its own.
  std::error_code ec;
  // The listing's time must give the same answer as a lookup on the path, for every age tried.
  for (const auto& entry : kv::platform::list_folder_sorted(home.root(), ec)) {
    if (!entry.regular_file) continue;
    for (auto age : {0s, 120s, 300s})
      EXPECT_EQ(kv::was_written_before(entry.last_write_time, age), kv::is_modified_before(entry.path, age))
          << entry.path << " " << age.count();
  }
  // Only regular files are session files: a FIFO or a link to a quiet file is neither sized nor old.
  const fs::path fifo = home.root() / "fifo.ibt", link = home.root() / "link.ibt";
  kv::test::make_fifo(fifo);
  fs::create_symlink(old_file, link);
  // The folder itself is also neither sized nor old.
  for (const auto& p : {fifo, link, home.root()}) {
    EXPECT_EQ(kv::current_file_size(p), 0u) << p;
    EXPECT_FALSE(kv::is_modified_before(p, 0s)) << p;
  }
}

TEST(Stability, CheckFileStability) {
  kv::test::TempHome home;
  const fs::path quiet = home.root() / "quiet.ibt", recent = home.root() / "recent.ibt";
  kv::test::write_aged(quiet, "x", 121s);
  kv::test::write_aged(recent, "x", 100s);
  struct Case {
    fs::path path;
    StabilityConfig config;
    uint32_t stable_count;
    uint64_t size;
    StabilityDecision expected;
  };
  // Size 0 gives Missing whatever the count; the ACC cases need 6 stable polls; the iRacing ones
  // also need the file quiet for 120 s, which 121 s passes and 100 s does not.
  const Case cases[] = {
      {quiet, kv::ACC_STABILITY, 9, 0, StabilityDecision::Missing},
      {quiet, kv::ACC_STABILITY, 5, 1, StabilityDecision::Wait},
      {quiet, kv::ACC_STABILITY, 6, 1, StabilityDecision::Ready},
      {quiet, kv::IRACING_FINALIZATION, 31, 1, StabilityDecision::Ready},
      {recent, kv::IRACING_FINALIZATION, 31, 1, StabilityDecision::Wait},  // modified only 100 s ago
  };
  for (const auto& c : cases)
    EXPECT_EQ(kv::check_file_stability(c.path, c.config, c.stable_count, c.size), c.expected) << c.path;
}

// Runs the wait coroutine on its own io_context; `run()` returns once the coroutine ends, so
// `get()` never blocks.
kv::StabilityOutcome run_wait(const fs::path& path, StabilityConfig config) {
  asio::io_context io;
  auto future = asio::co_spawn(io, kv::wait_for_stability(path, config), asio::use_future);
  io.run();
  return future.get();
}

TEST(Stability, WaitOutcomes) {
  kv::test::TempHome home;
  const fs::path steady = home.root() / "steady.ld", empty = home.root() / "empty.ld",
                 future = home.root() / "future.ibt";
  kv::test::write_file(steady, "abc");
  kv::test::write_file(empty, "");
  kv::test::write_aged(future, "abc", -3600s);

  // Seven polls of the same size: Ready after 7 x 20 ms, well before the 100 polls max_wait allows.
  StabilityConfig acc_like{20ms, 2000ms, std::nullopt, 6};
  uint32_t polls = 0;
  // Counts each size poll: one poll sets the size, then six equal ones make it Ready, seven in
  // all.
  acc_like.before_size_poll = [&polls] { ++polls; };
  const auto started = std::chrono::steady_clock::now();
  auto ready = run_wait(steady, acc_like);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(ready.decision, StabilityDecision::Ready);
  EXPECT_EQ(ready.last_size, 3u);
  EXPECT_EQ(polls, 7u);
  // Shows the wait really sleeps between polls rather than polling back to back.
  EXPECT_GE(took, 140ms);

  // An empty file and a missing path both end as Missing.
  EXPECT_EQ(run_wait(empty, {5ms, 50ms, std::nullopt, 2}).decision, StabilityDecision::Missing);
  EXPECT_EQ(run_wait(home.root() / "gone", {5ms, 50ms, std::nullopt, 2}).decision, StabilityDecision::Missing);
  // A last write in the future is never old enough.
  EXPECT_EQ(run_wait(future, {5ms, 100ms, 0s, 2}).decision, StabilityDecision::Wait);
}

TEST(SessionNames, ClaimReleaseAndApplicationSets) {
  kv::SessionNameSet set;
  EXPECT_TRUE(set.try_claim("race"));
  // A name already claimed cannot be claimed again until released.
  EXPECT_FALSE(set.try_claim("race"));
  EXPECT_TRUE(set.try_claim("Race"));  // case-sensitive
  set.release("race");
  EXPECT_TRUE(set.try_claim("race"));

  kv::test::TempHome home;
  kv::shell::HeadlessApp app(home.app_data(), 1);
  // One application gives one shared set object, so both calls compare equal.
  auto first = kv::provider_name_sets(app);
  auto second = kv::provider_name_sets(app);
  EXPECT_EQ(first, second);
  {
    ASSERT_TRUE(first->processing_sessions.try_claim("lap"));
    // The claim is taken by `try_claim`; `ClaimedName` only holds it and releases it when the
    // scope ends, as the check after the block shows.
    kv::ClaimedName claim(first, first->processing_sessions, "lap");
    EXPECT_TRUE(second->processing_sessions.contains("lap"));
    EXPECT_FALSE(second->finalizing_sessions.contains("lap"));
  }
  EXPECT_FALSE(second->processing_sessions.contains("lap"));

  // A provider started by the application reads the registered settings and shares its name sets.
  auto state = std::make_shared<kv::AppState>();
  kv::AppSettings settings;
  settings.acc_watch_path = "/motec";
  state->replace_settings(settings);
  // Registers the state so `provider_context` reads its settings and hands out the application's
  // shared name sets.
  app.manage(state);
  auto context = kv::provider_context(app);
  EXPECT_EQ(context.settings.acc_watch_path, "/motec");
  EXPECT_EQ(context.names, first);
}

}  // namespace
