#include <gtest/gtest.h>

#include <atomic>

#include "engine_fixture.hpp"
#include "log_capture.hpp"
#include "commands/sync_status.hpp"
#include "shm_writer.hpp"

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
  // Providers running: ACC, iRacing, AMS2.
  std::vector<size_t> running_each() { return {running("acc"), running("iracing"), running("ams2")}; }
};
using Counts = std::vector<size_t>;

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

// Reloads that overlap run one after the other; the second finds the same settings and keeps what
// the first started.
TEST(ProviderReload, TwoReloadsInQuickSuccessionLeaveOneProviderOfEachKind) {
  ReloadFixture f;
  f.enable(true, true, true);
  auto first = asio::co_spawn(f.app->runtime().executor(), reload_providers(*f.app, f.channel, f.fast_reload()),
                              asio::use_future);
  auto second = asio::co_spawn(f.app->runtime().executor(), reload_providers(*f.app, f.channel, f.fast_reload()),
                               asio::use_future);
  first.get();
  second.get();
  ASSERT_TRUE(test::eventually([&] { return f.started_providers().size() >= 3; }));
  EXPECT_EQ(f.running_each(), (Counts{1, 1, 1}));
  auto flags = f.engine->provider_stop_flags();
  ASSERT_TRUE(flags);
  for (auto& flag : flags_of(*flags)) EXPECT_FALSE(flag->load());
  // A third reload with a change: only the changed one restarts, once.
  f.set_settings([&](AppSettings& s) { s.ams2_enabled = false; });
  f.reload();
  EXPECT_TRUE(f.wait_until_running_at_most(1));
  EXPECT_EQ(f.started_providers().size(), 3u);
  EXPECT_EQ(f.running_each(), (Counts{1, 1, 0}));
}

// Each reload restarts only the providers whose settings changed, and those no longer at work;
// the others keep their flags and go on.
TEST(ProviderReload, OnlyTheProvidersWhoseSettingsChangedAreRestarted) {
  test::LogCapture log;
  ReloadFixture f;
  const fs::path missing = f.home.root() / "not-yet";
  f.enable(true, true, true);
  f.set_settings([&](AppSettings& s) { s.iracing_watch_path = missing.string(); });
  f.reload();
  ASSERT_TRUE(test::eventually([&] { return folder_provider_state(*f.app, "iracing") == FolderProviderState::idle; }));
  ASSERT_TRUE(test::eventually([&] { return f.started_providers().size() == 2; }));  // ACC and AMS2
  auto before = *f.engine->provider_stop_flags();

  struct Step {
    const char* what;
    std::function<void()> change;
    bool acc, iracing, ams2;  // restarted (the old flag set, a new one given)
    size_t started;           // instances started so far
  };
  const fs::path acc2 = f.home.root() / "acc2";
  fs::create_directories(acc2);
  const Step steps[] = {
      {"nothing changed, iRacing idle: only iRacing looks again", [&] { fs::create_directories(missing); }, false, true,
       false, 3},
      {"nothing changed, all at work", [] {}, false, false, false, 3},
      {"another ACC folder", [&] { f.set_settings([&](AppSettings& s) { s.acc_watch_path = acc2.string(); }); }, true,
       false, false, 4},
      {"ACC switched off", [&] { f.set_settings([&](AppSettings& s) { s.acc_enabled = false; }); }, true, false, false,
       4},
      {"ACC switched on again", [&] { f.set_settings([&](AppSettings& s) { s.acc_enabled = true; }); }, true, false,
       false, 5},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    f.reload();
    auto after = *f.engine->provider_stop_flags();
    const bool restarted[] = {step.acc, step.iracing, step.ams2};
    auto old_flags = flags_of(before);
    auto new_flags = flags_of(after);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(old_flags[i]->load(), restarted[i]) << i;
      EXPECT_EQ(old_flags[i] != new_flags[i], restarted[i]) << i;
      EXPECT_FALSE(new_flags[i]->load()) << i;
    }
    ASSERT_TRUE(test::eventually([&] { return f.started_providers().size() >= step.started; }));
    EXPECT_TRUE(f.wait_until_running_at_most(1));
    EXPECT_EQ(f.started_providers().size(), step.started);
    before = after;
  }
  EXPECT_EQ(log.count("AMS2: starting shared memory capture loop"), 1u);
}

// A save that turns ACC on while AMS2 records a drive on the game's object: the drive stays one
// session, saved when the player leaves to the menu.
TEST(ProviderReload, TurningAccOnDuringAnAms2DriveKeepsTheDriveWhole) {
  test::LogCapture log;
  ReloadFixture f;
  f.enable(false, false, true);
  auto options = f.fast_reload();
  options.ams2.read_pass = {};  // the real reader, on this test's name for the game's object
  auto passes = std::make_shared<std::atomic<uint64_t>>(0);
  options.ams2.sleep = [passes](std::chrono::milliseconds d) {
    ++*passes;
    std::this_thread::sleep_for(d);
  };
  // Waits until every loop running has made `n` more passes.
  auto passes_go_by = [&](uint64_t n) {
    const uint64_t from = passes->load();
    return test::eventually([&] { return passes->load() >= from + n; });
  };
  test::ShmWriter game(f.home.game_shm_name());
  auto block = [](uint32_t game_state, float distance) {
    test::Ams2Block b;
    b.game_state(game_state).track_location("Interlagos").track_variation("GP").current_lap(1).lap_distance(distance);
    return b.speed(30).gear(3);
  };
  game.write(block(2, 100));
  f.run(reload_providers(*f.app, f.channel, options));
  ASSERT_TRUE(log.wait_for("AMS2: sessão detectada"));
  ASSERT_TRUE(passes_go_by(10));

  f.enable(true, false, true);
  f.run(reload_providers(*f.app, f.channel, options));
  ASSERT_TRUE(log.wait_for("ACC: Starting file watcher on"));
  game.write(block(2, 200));
  ASSERT_TRUE(passes_go_by(20));
  game.write(block(1, 0));
  ASSERT_TRUE(test::eventually([&] { return !test::drain(f.channel).empty(); }));
  ASSERT_TRUE(passes_go_by(20));

  auto dir = f.home.app_data() / "ams2_captures";
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_TRUE(test::drain(f.channel).empty());
  EXPECT_EQ(log.count("AMS2: sessão detectada"), 1u) << log.text();
  EXPECT_EQ(log.count("AMS2: starting shared memory capture loop"), 1u);
  EXPECT_EQ(f.running("ams2"), 1u);
}

// The status of a folder provider follows what it watches: an enabled one with no folder watched
// (none found, or a folder that is not there) is "idle"; one watching its folder is "active".
TEST(ProviderReload, AnEnabledFolderProviderWithNoFolderIsIdle) {
  struct Case {
    const char* what;
    std::optional<std::string> acc_folder, iracing_folder;  // relative to the home; none: not set
    const char *acc, *iracing;
  };
  const Case cases[] = {
      {"no folder set, none found", std::nullopt, std::nullopt, "idle", "idle"},
      {"folders set that are not there", "gone/acc", "gone/iracing", "idle", "idle"},
      {"folders that are there", "acc", "iracing", "active", "active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReloadFixture f;
    auto in_home = [&](const std::optional<std::string>& p) {
      return p ? std::optional<std::string>((f.home.root() / *p).string()) : std::nullopt;
    };
    f.set_settings([&](AppSettings& s) {
      s.acc_enabled = s.iracing_enabled = true;
      s.ams2_enabled = false;
      s.acc_watch_path = in_home(c.acc_folder);
      s.iracing_watch_path = in_home(c.iracing_folder);
    });
    auto statuses = [&] {
      auto list = f.run(commands::simulator_statuses(*f.app));
      std::vector<std::string> out;
      for (const auto& sim : list) out.push_back(sim["status"].get<std::string>());
      return out;
    };
    EXPECT_EQ(statuses(), (std::vector<std::string>{"idle", "idle", "disabled"})) << "before any reload";
    f.reload();
    const std::vector<std::string> expected{c.acc, c.iracing, "disabled"};
    EXPECT_TRUE(test::eventually([&] {
      return folder_provider_state(*f.app, "acc") != FolderProviderState::starting &&
             folder_provider_state(*f.app, "iracing") != FolderProviderState::starting;
    }));
    EXPECT_EQ(statuses(), expected);
  }
}
