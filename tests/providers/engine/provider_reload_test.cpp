#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "log_capture.hpp"

using namespace kv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct ReloadFixture : test::EngineFixture {
  BundleSender channel = test::install_bundle_channel(*this);
  fs::path acc = home.root() / "acc";
  fs::path ir = home.root() / "iracing";

  ReloadFixture() {
    fs::create_directories(acc);
    fs::create_directories(ir);
    set_settings([&](AppSettings& s) {
      s.acc_watch_path = acc.string();
      s.iracing_watch_path = ir.string();
    });
  }
  ~ReloadFixture() {
    stop_providers();
    channel.reset();
  }
  void enable(bool acc_on, bool iracing_on, bool ams2_on) {
    set_settings([&](AppSettings& s) {
      s.acc_enabled = acc_on;
      s.iracing_enabled = iracing_on;
      s.ams2_enabled = ams2_on;
    });
  }
  void reload() { run(reload_providers(*app, channel, fast_reload())); }
};

std::vector<StopFlag> flags_of(const ProviderStopFlags& f) { return {f.acc, f.iracing, f.ams2}; }

}  // namespace

TEST(ProviderReload, DefaultSettingsStartTheTwoFolderProviders) {
  test::LogCapture log;
  ReloadFixture f;
  EXPECT_FALSE(f.engine->provider_stop_flags());
  f.reload();

  auto flags = f.engine->provider_stop_flags();
  ASSERT_TRUE(flags);
  for (auto& flag : flags_of(*flags)) {
    ASSERT_TRUE(flag);
    EXPECT_FALSE(flag->load());
  }
  EXPECT_TRUE(log.wait_for("ACC: Starting file watcher on"));
  EXPECT_TRUE(log.wait_for("iRacing: Starting file watcher on"));
  EXPECT_EQ(log.count("AMS2 provider disabled in settings"), 1u);
  EXPECT_FALSE(log.contains("ACC provider disabled"));
  EXPECT_FALSE(log.contains("iRacing provider disabled"));
  EXPECT_FALSE(log.contains("AMS2: starting"));
  test::eventually([&] { return f.started_providers().size() >= 2; });
  EXPECT_EQ(f.running("acc"), 1u);
  EXPECT_EQ(f.running("iracing"), 1u);
  EXPECT_EQ(f.running("ams2"), 0u);
}

TEST(ProviderReload, AllSimulatorsOffStopsTheOldProvidersAndLogsThreeLinesInOrder) {
  test::LogCapture log;
  ReloadFixture f;
  f.enable(true, true, true);
  f.reload();
  auto old = f.engine->provider_stop_flags();
  ASSERT_TRUE(old);
  ASSERT_TRUE(log.wait_for("AMS2: starting shared memory capture loop"));
  // The folder providers start on the blocking pool after the reload has returned.
  ASSERT_TRUE(test::eventually([&] { return f.started_providers().size() == 3; }));

  log.clear();
  f.enable(false, false, false);
  f.reload();
  for (auto& flag : flags_of(*old)) EXPECT_TRUE(flag->load());
  const std::string text = log.text();
  const auto acc = text.find("ACC provider disabled in settings");
  const auto iracing = text.find("iRacing provider disabled in settings");
  const auto ams2 = text.find("AMS2 provider disabled in settings");
  ASSERT_NE(acc, std::string::npos);
  ASSERT_NE(iracing, std::string::npos);
  ASSERT_NE(ams2, std::string::npos);
  EXPECT_LT(acc, iracing);
  EXPECT_LT(iracing, ams2);

  EXPECT_TRUE(f.wait_until_running_at_most(0));
  EXPECT_EQ(f.started_providers().size(), 3u);
  EXPECT_TRUE(log.wait_for("ACC: File watcher stopped"));
  EXPECT_TRUE(log.wait_for("AMS2: capture loop stopped"));
  // The new flags were stored although no provider holds them.
  auto fresh = f.engine->provider_stop_flags();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->acc, old->acc);
  EXPECT_FALSE(fresh->acc->load());
}

// The old flags are set at once, the cell stays empty during the pause, and only then do the
// new flags and providers come; the reload does not wait for the old providers to end.
TEST(ProviderReload, StopsThenPausesThenStarts) {
  ReloadFixture f;
  ProviderStopFlags old{make_stop_flag(), make_stop_flag(), make_stop_flag()};
  f.engine->set_provider_stop_flags(old);
  auto options = f.fast_reload();
  // The pause lasts until the test has looked.
  auto paused = std::make_shared<std::atomic<bool>>(false);
  auto let_go = std::make_shared<std::atomic<bool>>(false);
  options.pause_wait = [paused, let_go](std::chrono::milliseconds) -> rt::Task<void> {
    paused->store(true);
    while (!let_go->load()) co_await rt::sleep_for(1ms);
  };
  auto done = asio::co_spawn(f.app->runtime().executor(), reload_providers(*f.app, f.channel, options),
                             asio::use_future);
  ASSERT_TRUE(test::eventually([&] { return paused->load(); }));
  for (auto& flag : flags_of(old)) EXPECT_TRUE(flag->load());
  EXPECT_FALSE(f.engine->provider_stop_flags());
  EXPECT_TRUE(f.started_providers().empty());
  let_go->store(true);
  done.get();
  auto fresh = f.engine->provider_stop_flags();
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->acc->load());
}

// Reloads that overlap run one after the other: each stops what the one before it started.
TEST(ProviderReload, TwoReloadsInQuickSuccessionLeaveOneProviderOfEachKind) {
  test::LogCapture log;
  ReloadFixture f;
  f.enable(true, true, true);
  auto first = asio::co_spawn(f.app->runtime().executor(), reload_providers(*f.app, f.channel, f.fast_reload()),
                              asio::use_future);
  auto second = asio::co_spawn(f.app->runtime().executor(), reload_providers(*f.app, f.channel, f.fast_reload()),
                               asio::use_future);
  first.get();
  second.get();
  // Both reloads ran in full: two starts of each kind, and the first one's flags were set.
  test::eventually([&] { return f.started_providers().size() >= 6; });
  EXPECT_EQ(f.started_providers().size(), 6u);
  EXPECT_TRUE(f.wait_until_running_at_most(1));
  EXPECT_EQ(f.running("acc"), 1u);
  EXPECT_EQ(f.running("iracing"), 1u);
  EXPECT_EQ(f.running("ams2"), 1u);
  EXPECT_TRUE(log.wait_for("ACC: File watcher stopped"));
  auto flags = f.engine->provider_stop_flags();
  ASSERT_TRUE(flags);
  EXPECT_FALSE(flags->acc->load());
}
