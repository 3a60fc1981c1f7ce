// The cells of SyncEngineState and the engine's channels.
#include <gtest/gtest.h>

#include "shell/headless/headless_app.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "sync_engine_state/sync_events.hpp"
#include "temp_home.hpp"

using namespace kv;

// A fresh state has zero counters, no cells set, and no channels or stop flags.
TEST(SyncEngineState, StartsEmpty) {
  SyncEngineState s;
  EXPECT_EQ(s.upload_in_progress(), std::nullopt);
  EXPECT_EQ(s.queued_uploads(), 0u);
  EXPECT_EQ(s.active_uploads(), 0u);
  EXPECT_EQ(s.last_error(), std::nullopt);
  EXPECT_FALSE(s.storage_quota_exhausted());
  EXPECT_FALSE(s.trigger_sender());
  EXPECT_FALSE(engine_bundle_sender(s));
  EXPECT_FALSE(s.provider_stop_flags());
}

// Counters stop at zero instead of wrapping the uint32_t: 2 up then 5 down leaves 0, and 2 up then
// 1 down leaves 1.
TEST(SyncEngineState, CountersStopAtTheirLimits) {
  struct Case {
    const char* what;
    int ups, downs;
    uint32_t expected;
  } cases[] = {{"down from 0", 0, 1, 0}, {"up twice, down once", 2, 1, 1}, {"down more than up", 2, 5, 0}};
  for (auto& c : cases) {
    SyncEngineState s;
    for (int i = 0; i < c.ups; ++i) s.increment_queued_uploads(), s.increment_active_uploads();
    for (int i = 0; i < c.downs; ++i) s.decrement_queued_uploads(), s.decrement_active_uploads();
    EXPECT_EQ(s.queued_uploads(), c.expected) << c.what;
    EXPECT_EQ(s.active_uploads(), c.expected) << c.what;
  }
}

// Clearing progress and quota leaves last_error untouched, which shows that each setter writes
// only its own cell.
TEST(SyncEngineState, SettersReplaceTheirCellsOnly) {
  SyncEngineState s;
  set_upload_in_progress(s, "lap1");
  set_storage_quota_exhausted(s, true);
  s.set_last_error("HTTP 500");
  EXPECT_EQ(s.upload_in_progress(), "lap1");
  EXPECT_TRUE(s.storage_quota_exhausted());
  EXPECT_EQ(s.last_error(), "HTTP 500");
  set_upload_in_progress(s, std::nullopt);
  set_storage_quota_exhausted(s, false);
  EXPECT_EQ(s.upload_in_progress(), std::nullopt);
  EXPECT_FALSE(s.storage_quota_exhausted());
  EXPECT_EQ(s.last_error(), "HTTP 500");

  // The stop flags are shared pointers, so a store through the state's copy is seen through the
  // original, and only that one flag changes.
  ProviderStopFlags flags{make_stop_flag(), make_stop_flag(), make_stop_flag()};
  s.set_provider_stop_flags(flags);
  s.provider_stop_flags()->ams2->store(true);  // the copy shares the flags
  EXPECT_TRUE(flags.ams2->load());
  EXPECT_FALSE(flags.acc->load());
}

// The sender handed back is the very channel object that was set, not a new one.
TEST(SyncEngineState, EngineSendersOnceStarted) {
  asio::io_context io;
  SyncEngineState s;
  auto bundles = std::make_shared<BundleChannel>(io, BUNDLE_CHANNEL_CAPACITY);
  s.set_bundle_sender(bundles);
  auto sender = engine_bundle_sender(s);
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->get(), bundles.get());
}

// A wake before the state is registered, or before a trigger sender exists, does nothing. Of 17
// wakes sent to the channel, 16 are received, so the extra one is dropped and the call still
// returns.
TEST(WakeSyncEngine, DoesNothingBeforeStartAndDropsWakesBeyondSixteen) {
  test::TempHome home;
  shell::HeadlessApp app(home.app_data(), 1);
  wake_sync_engine(app);  // no state registered yet
  auto state = std::make_shared<SyncEngineState>();
  ASSERT_TRUE(app.manage(state));
  wake_sync_engine(app);  // engine not started

  auto trigger = std::make_shared<TriggerChannel>(app.runtime().io(), TRIGGER_CHANNEL_CAPACITY);
  state->set_trigger_sender(trigger);
  for (int i = 0; i < 17; ++i) wake_sync_engine(app);
  int received = 0;
  // The loop drains the channel until try_receive finds it empty, counting each wake.
  while (trigger->try_receive([&](asio::error_code, SyncWake) { ++received; })) {
  }
  EXPECT_EQ(received, 16);

  // After close, a wake must still return without raising.
  trigger->close();
  wake_sync_engine(app);  // a closed channel swallows the wake without a failure
}
