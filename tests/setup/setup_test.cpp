#include <gtest/gtest.h>

#include "fake_key_store.hpp"
#include "fake_service.hpp"
#include "live/runtime.hpp"
#include "log_capture.hpp"
#include "queue/upload_queue.hpp"
#include "setup/setup.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "temp_home.hpp"

using namespace kv;
using namespace std::chrono_literals;

namespace {
struct Setup : ::testing::Test {
  test::TempHome home;
  test::LogCapture log;
  test::FakeService svc;
  std::unique_ptr<shell::HeadlessApp> app = std::make_unique<shell::HeadlessApp>(home.app_data(), 2);

  void SetUp() override {
    app->manage<platform::DataProtection>(std::make_shared<platform::AesGcmProtection>(
        std::make_unique<test::FakeKeyStore>(std::make_shared<test::FakeKeyStoreState>())));
    // A signed-in user from an earlier run (a plain token is still read), folders off.
    test::write_file(home.app_data() / "auth.json",
                     R"({"token":"tok-1","api_url":")" + svc.base_url() +
                         R"(","user":{"id":7,"email":"ana@example.com","name":"Ana"}})");
    test::write_file(home.app_data() / "settings.json",
                     R"({"settings":{"api_base_url":"https://kerbvane.app","acc_enabled":false,"iracing_enabled":false,)"
                     R"("start_on_boot":false,"minimize_to_tray":true,"show_notifications":true}})");
  }
};
}  // namespace

TEST_F(Setup, RegistersStateRestoresAndChecksTheSessionPeriodically) {
  svc.on("GET", "/api/client/v1/auth/me", test::Answer::json(401, R"({"detail":"expired"})"));
  ASSERT_TRUE(setup_app(*app, SetupOptions{false, 300ms}));
  auto state = app->state<AppState>();
  ASSERT_TRUE(state);
  EXPECT_TRUE(app->state<SyncEngineState>());
  EXPECT_TRUE(app->state<UploadQueue>());
  EXPECT_TRUE(app->state<live::LiveCoachRuntime>());
  EXPECT_EQ(state->read_settings().api_base_url, svc.base_url());  // the session's own address
  EXPECT_TRUE(state->has_session_token());
  EXPECT_TRUE(log.contains("Application setup complete"));
  EXPECT_TRUE(std::filesystem::exists(home.app_data() / "upload_queue.db"));

  // No request before the first period has passed, then the check signs the user out.
  EXPECT_TRUE(svc.requests_to("/api/client/v1/auth/me").empty());
  ASSERT_TRUE(log.wait_for("Running scheduled session validation", 5s));
  ASSERT_TRUE(svc.wait_for_requests(1, 5s));
  for (int i = 0; i < 100 && state->has_session_token(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(state->has_session_token());
  // Signed out: later ticks send nothing more.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(svc.requests_to("/api/client/v1/auth/me").size(), 1u);
}
