/*
 * Runs the program's startup, setup_app, against a temporary home, a captured log and a fake
 * service, then checks what it leaves behind: the registered states, the restored or pending
 * session, the periodic session check, the live coach's autostart and settings wiring, the removal
 * of temporary files and the recovery of a damaged queue. The Setup fixture writes a signed-in
 * auth.json and a settings.json before each test body runs. Autostart builds on a separate
 * live-app fixture. SaveWiring extends Setup and runs setup_app in its own SetUp, so its tests
 * start from a fully wired app.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "command_call.hpp"
#include "commands/auth.hpp"
#include "commands/dispatcher.hpp"
#include "fake_key_store.hpp"
#include "fake_service.hpp"
#include "live/runtime.hpp"
#include "live_app_fixture.hpp"
#include "log_capture.hpp"
#include "patience.hpp"
#include "queue/upload_queue.hpp"
#include "setup/setup.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/persistence.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "temp_home.hpp"

using namespace kv;
using namespace std::chrono_literals;

namespace {
// Members are built in declaration order, so home exists before app is constructed from
// home.app_data(); moving app above home would build it from a directory that does not exist yet.
struct Setup : ::testing::Test {
  test::TempHome home;
  test::LogCapture log;
  test::FakeService svc;
  std::unique_ptr<shell::HeadlessApp> app = std::make_unique<shell::HeadlessApp>(home.app_data(), 2);

  void SetUp() override {
    // Data protection is registered here, before any test body calls setup_app, so setup can read
    // the stored session with a fresh fake key store.
    app->manage<platform::DataProtection>(std::make_shared<platform::AesGcmProtection>(
        std::make_unique<test::FakeKeyStore>(std::make_shared<test::FakeKeyStoreState>())));
    // A signed-in user from an earlier run (a plain token is still read), folders off.
    test::write_file(home.app_data() / "auth.json", R"({"token":"tok-1","api_url":")" + svc.base_url() +
                                                        R"(","user":{"id":7,"email":"ana@example.com","name":"Ana"}})");
    // The settings' api_base_url differs from the address stored with the session; the first test
    // expects the session's address to win after setup.
    test::write_file(
        home.app_data() / "settings.json",
        R"({"settings":{"api_base_url":"https://kerbvane.app","acc_enabled":false,"iracing_enabled":false,)"
        R"("start_on_boot":false,"minimize_to_tray":true,"show_notifications":true}})");
  }
};
}  // namespace

// The session check answers 401, so its first request must come no sooner than the 300ms period,
// sign the user out, and be the only request made.
TEST_F(Setup, RegistersStateRestoresAndChecksTheSessionPeriodically) {
  svc.on("GET", "/api/client/v1/auth/me", test::Answer::json(401, R"({"detail":"expired"})"));
  std::mutex m;
  std::condition_variable checked;
  std::optional<std::chrono::steady_clock::time_point> first_check;
  // The listener is guarded by m because the fake service calls it outside the test's own code
  // path; only the first request's time is kept, and later requests leave it unchanged.
  svc.set_listener([&](const test::RecordedRequest&) {
    {
      std::lock_guard l(m);
      if (!first_check) first_check = std::chrono::steady_clock::now();
    }
    checked.notify_all();
  });
  // The start time is taken before setup_app, so the 300ms lower bound checked below counts from
  // before the check's timer could have begun.
  const auto started = std::chrono::steady_clock::now();
  // The second option sets the session check period (see program_setup_options below), here 300ms
  // instead of the default.
  ASSERT_TRUE(setup_app(*app, SetupOptions{false, 300ms}));
  auto state = app->state<AppState>();
  ASSERT_TRUE(state);
  EXPECT_TRUE(app->state<SyncEngineState>());
  EXPECT_TRUE(app->state<UploadQueue>());
  EXPECT_TRUE(app->state<live::LiveCoachRuntime>());
  // The expected value is the fake service's address, not the one written to settings.json in
  // SetUp.
  EXPECT_EQ(state->read_settings().api_base_url, svc.base_url());  // the session's own address
  EXPECT_TRUE(state->has_session_token());
  EXPECT_TRUE(log.contains("Application setup complete"));
  EXPECT_TRUE(std::filesystem::exists(home.app_data() / "upload_queue.db"));

  // No request before the first period has passed, then the check signs the user out.
  ASSERT_TRUE(log.wait_for("Running scheduled session validation"));
  {
    std::unique_lock l(m);
    // The predicate form also covers a notification sent before this wait began.
    ASSERT_TRUE(checked.wait_for(l, 60s, [&] { return first_check.has_value(); }));
    EXPECT_GE(*first_check - started, 300ms);
  }
  // The sign-out follows the 401 answer asynchronously, so the token is polled every 20ms for up
  // to 60s rather than checked once.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       state->has_session_token() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(state->has_session_token());
  // Signed out: later ticks send nothing more.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(svc.requests_to("/api/client/v1/auth/me").size(), 1u);
}

// A stored session whose key sits in a locked keyring: setup returns while the user is asked to
// unlock it, the program runs signed out meanwhile, and the answer decides the session as a late
// sign-in would be decided. auth.json stays as it was unless the session is applied.
// While the start's question is up the user may sign out, fail a sign-in, or sign in: only a sign-in
// that succeeds, answered at once whatever the keyring is asking, or a sign-out supersedes the
// stored session; a new token that no key keeps leaves auth.json as it was.
TEST_F(Setup, AStoredSessionWaitsForTheKeyringOnItsOwnAndComesAsALateSignIn) {
  // A 200 answer on the session check lets a restored session validate. Every login answers 401
  // unless a case pushes a success first.
  svc.on("GET", "/api/client/v1/auth/me",
         test::Answer::json(200, R"({"authenticated":true,"user":{"id":7,"email":"ana@example.com","name":"Ana"}})"));
  svc.on("POST", "/api/client/v1/auth/login", test::Answer::json(401, R"({"detail":"Senha incorreta"})"));
  enum class Meanwhile { nothing, sign_out, wrong_password, sign_in };
  // One row per scenario: whether the keyring is opened, what the user does while it asks, and the
  // expected event, user, notice and auth.json contents.
  struct Case {
    const char* name;
    bool opens;
    Meanwhile meanwhile;
    const char* event;   // the stored session's payload sent to the pages, or none
    int user;            // the user signed in at the end (0: none)
    const char* notice;  // at the end, or none
    bool file_as_stored;
  };
  // Each case runs in its own TempHome with its own keyring, so no case sees files or answers left
  // by another.
  for (const Case& c : {
           Case{"unlocked", true, Meanwhile::nothing, R"({"restored":true})", 7, nullptr, true},
           Case{"dismissed", false, Meanwhile::nothing, R"({"restored":false})", 0, "kept_for_next_start", true},
           Case{"signed out meanwhile, then unlocked", true, Meanwhile::sign_out, nullptr, 0, nullptr, false},
           Case{"a wrong password meanwhile, then unlocked", true, Meanwhile::wrong_password, R"({"restored":true})", 7,
                nullptr, true},
           Case{"signed in as another user meanwhile, then unlocked", true, Meanwhile::sign_in, nullptr, 9, nullptr,
                false},
           Case{"signed in as another user meanwhile, then dismissed", false, Meanwhile::sign_in, nullptr, 9,
                "this_run_only", true},
       }) {
    SCOPED_TRACE(c.name);
    test::TempHome run_home;
    // The keyring state is shared by the earlier app and the run, so the unlock flag and the
    // question count carry from one to the other.
    auto keyring = std::make_shared<test::AskingKeyStoreState>();
    auto protection = [&] {
      return std::make_shared<platform::AesGcmProtection>(std::make_unique<test::AskingKeyStore>(keyring));
    };
    {
      // The earlier app writes the protected auth.json while the keyring is unlocked, then locks
      // it again; it is destroyed at the end of this block, before the run starts.
      shell::HeadlessApp earlier(run_home.app_data(), 1);
      earlier.manage<platform::DataProtection>(protection());
      keyring->unlocked = true;
      persist_auth(earlier, "tok-1", svc.base_url(), UserInfo{7, "ana@example.com", "Ana", {}, {}});
      keyring->unlocked = false;  // the next login leaves it locked
    }
    const std::string stored = test::read_file(run_home.app_data() / "auth.json");
    // The stored file must hold the protected form, marked by this prefix, so that restoring it
    // needs the keyring.
    ASSERT_NE(stored.find("kvp1:"), std::string::npos);

    shell::HeadlessApp run(run_home.app_data(), 2);
    run.manage<platform::DataProtection>(protection());
    // A 600s period keeps the scheduled check from firing during the case.
    ASSERT_TRUE(setup_app(run, SetupOptions{false, 600s}));
    // Set up while the question is up: signed out, with the stored address, the queue open.
    ASSERT_TRUE(keyring->wait_for_question(test::kPatience));
    auto state = run.state<AppState>();
    EXPECT_FALSE(state->has_session_token());
    EXPECT_EQ(state->read_settings().api_base_url, svc.base_url());
    EXPECT_TRUE(run.state<UploadQueue>());
    auto check = test::call_command(run, commands::dispatch_command, "cmd_validate_session");
    ASSERT_TRUE(check.ok) << check.error;
    // While the question is up there is no session at all, so validation reports none instead of
    // the stored user.
    EXPECT_EQ(check.value.dump(), R"({"success":false,"user":null,"error":"No session found"})");
    auto sign_in = [&] {
      nlohmann::json args = {
          {"payload", {{"email", "bruno@example.com"}, {"password", "pw"}, {"api_url", svc.base_url()}}}};
      return test::call_command(run, commands::dispatch_command, "cmd_login", std::move(args));
    };
    switch (c.meanwhile) {
      case Meanwhile::nothing: break;
      case Meanwhile::sign_out:
        ASSERT_TRUE(test::call_command(run, commands::dispatch_command, "cmd_logout").ok);
        break;
      case Meanwhile::wrong_password: {
        auto refused = sign_in();
        ASSERT_TRUE(refused.ok) << refused.error;
        EXPECT_EQ(refused.value["success"], false);
        break;
      }
      case Meanwhile::sign_in: {
        // This pushed 200 answer makes this one sign-in succeed as user 9, where the
        // wrong-password case gets the 401 set above.
        svc.push("POST", "/api/client/v1/auth/login",
                 test::Answer::json(200, R"({"access_token":"tok-2","token_type":"bearer","user":)"
                                         R"({"id":9,"email":"bruno@example.com","name":"Bruno"}})"));
        // Answered while the question is still up: signed in for this run until the keyring answers.
        auto signed_in = sign_in();
        ASSERT_TRUE(signed_in.ok) << signed_in.error;
        EXPECT_EQ(signed_in.value["success"], true) << signed_in.value.dump();
        // The new token cannot be stored while the keyring is asking, so it is kept in memory and
        // the notice says so.
        EXPECT_EQ(signed_in.value["session_notice"], "until_stored") << signed_in.value.dump();
        EXPECT_EQ(keyring->questions, 1);
        break;
      }
    }
    // Every branch leaves exactly one question; neither a sign-in nor a sign-out asks the keyring
    // again.
    EXPECT_EQ(keyring->questions, 1);

    // Answers the pending question: true unlocks the keyring, false dismisses it.
    keyring->give(c.opens);
    if (c.event) {
      ASSERT_TRUE(run.wait_for_event("auth:stored_session"));
      EXPECT_EQ(run.events_named("auth:stored_session").at(0).payload.dump(), c.event);
    } else {
      ASSERT_TRUE(log.wait_for(c.opens
                                   ? "Stored session not applied: the user signed in or out while the keyring was asked"
                                   : "Stored session not restored, kept for the next start"));
      EXPECT_TRUE(run.events_named("auth:stored_session").empty());
    }
    // Only a sign-in meanwhile has a token whose fate depends on the answer: opened stores it
    // (notice null), dismissed keeps it for this run only.
    if (c.meanwhile == Meanwhile::sign_in) {
      // The sign-in's token, kept once the keyring has answered: stored, or for this run only.
      ASSERT_TRUE(run.wait_for_event("auth:session_notice"));
      EXPECT_EQ(run.events_named("auth:session_notice").at(0).payload.dump(),
                c.notice ? R"({"notice":")" + std::string(c.notice) + R"("})" : std::string(R"({"notice":null})"));
    }
    auto user = state->read_session_user();
    EXPECT_EQ(user ? user->id : 0, c.user);
    // Called with an empty value, with_session_notice reports the notice currently pending; "none"
    // stands in when there is none.
    auto notice = commands::with_session_notice(run, {}).session_notice;
    EXPECT_EQ(notice.value_or("none"), c.notice ? c.notice : "none");
    const std::string file = test::read_file(run_home.app_data() / "auth.json");
    // A byte-for-byte comparison: a dismissed keyring or a failed sign-in must not rewrite the
    // file.
    if (c.file_as_stored) {
      EXPECT_EQ(file, stored);
    } else if (c.user == 9) {
      auto j = nlohmann::json::parse(file);
      EXPECT_EQ(j["user"]["id"], 9);
      EXPECT_TRUE(j["token"].get<std::string>().starts_with("kvp1:"));
      EXPECT_EQ(file.find("tok-2"), std::string::npos);
    }
  }
}

namespace {
// The state autostart_live_coach reads: the settings and the registered runtime (no game).
struct Autostart : test::LiveAppFixture {
  // Writes the coach mode and the ams2 flag to settings, then runs the autostart to completion on
  // the app's runtime.
  void run(const std::string& mode, bool ams2) {
    settings(mode, ams2);
    rt::block_on(app.runtime(), autostart_live_coach(app));
  }
};
}  // namespace

TEST_F(Autostart, OffOrAms2OffDoesNothingAndLogsNothing) {
  // Mode "off" with ams2 on, or any mode with ams2 off, must leave no trace: no apply, no coach
  // log line, no start.
  for (auto [mode, ams2] : {std::pair{"off", true}, std::pair{"text", false}, std::pair{"full", false}}) {
    run(mode, ams2);
    EXPECT_FALSE(log.contains("apply_live_settings")) << mode << log.text();
    EXPECT_FALSE(log.contains("live coach")) << mode;
    EXPECT_FALSE(runtime->running->load()) << mode;
    EXPECT_FALSE(runtime->stop_requested->load()) << mode;  // not even a stop
  }
}

// The comparison with "off" is case-sensitive, so "Off" takes the apply path, which then stops the
// coach itself.
TEST_F(Autostart, AModeThatIsNotExactlyOffGoesThroughApply) {
  run("Off", true);
  EXPECT_TRUE(log.contains("apply_live_settings coach_mode=Off ams2_enabled=true")) << log.text();
  EXPECT_TRUE(log.contains("live coach parado (modo off)"));
  EXPECT_FALSE(log.contains("live coach startup"));
  EXPECT_FALSE(runtime->running->load());
}

TEST_F(Autostart, AStartStartsTheCoach) {
  run("text", true);
  EXPECT_TRUE(log.contains("live coach arrancado com sucesso mode=Text")) << log.text();
  EXPECT_TRUE(runtime->running->load());
  EXPECT_FALSE(log.contains("live coach startup"));
}

TEST_F(Autostart, AFailedStartIsOneWarnLineAndTheProgramGoesOn) {
  // The throw inside engine->with leaves the engine unusable, so the later start fails with the
  // "engine lock" error seen in the log.
  EXPECT_THROW(runtime->engine->with([](live::LiveEngine&) { throw std::runtime_error("boom"); }), std::runtime_error);
  run("full", true);
  // Each module logs the failure exactly once, and autostart still returns normally.
  EXPECT_EQ(log.count("WARN orvanta_client_lib::commands::live: live coach start falhou: engine lock"), 1u)
      << log.text();
  EXPECT_EQ(log.count("WARN orvanta_client_lib: live coach startup: engine lock"), 1u);
  EXPECT_FALSE(runtime->running->load());
}

namespace {
// The program's own wiring after setup: the settings commands reach the registered live coach.
struct SaveWiring : Setup {
  // Released in TearDown, before the fixture's app is destroyed.
  std::shared_ptr<live::LiveCoachRuntime> runtime;

  void SetUp() override {
    Setup::SetUp();
    ASSERT_TRUE(setup_app(*app, SetupOptions{false}));
    runtime = app->state<live::LiveCoachRuntime>();
    ASSERT_TRUE(runtime);
  }
  void TearDown() override { runtime.reset(); }
  test::CallAnswer call(const std::string& name, nlohmann::json args) {
    return test::call_command(*app, commands::dispatch_command, name, std::move(args));
  }
  test::CallAnswer save(const std::string& mode, bool ams2) {
    // Starts from the current settings, so only the mode and the ams2 flag change and every other
    // setting is saved as it was.
    auto s = nlohmann::json(settings_to_json(app->state<AppState>()->read_settings()));
    s["coach_mode"] = mode;
    s["ams2_enabled"] = ams2;
    return call("cmd_save_settings", {{"settings", s}});
  }
  // Runs f under the engine's lock and copies out its result; the result type must be
  // default-constructible, since r is built before the call.
  template <class F>
  auto engine(F f) {
    decltype(f(std::declval<live::LiveEngine&>())) r{};
    runtime->engine->with([&](live::LiveEngine& e) { r = f(e); });
    return r;
  }
  // Polls every 5ms for up to 60s; false means the coach was still running at the deadline.
  bool wait_stopped() {
    for (auto until = std::chrono::steady_clock::now() + 60s; runtime->running->load();) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};
}  // namespace

TEST_F(SaveWiring, ASaveAppliesOrStopsTheCoachAndTheLanguageReachesTheEngine) {
  // A mode with AMS2 on: the save applies it (the coach starts) before it answers.
  auto a = save("text", true);
  ASSERT_TRUE(a.ok) << a.error;
  // The save answers null only after the apply has run, so the checks below need no waiting.
  EXPECT_TRUE(a.value.is_null());
  EXPECT_TRUE(log.contains("apply_live_settings coach_mode=text ams2_enabled=true")) << log.text();
  EXPECT_TRUE(log.contains("live coach arrancado com sucesso mode=Text"));
  EXPECT_TRUE(runtime->running->load());
  EXPECT_TRUE(engine([](live::LiveEngine& e) { return e.active && e.output_mode == live::CoachMode::Text; }));

  // The language command switches the running engine's language at once.
  auto it = call("cmd_set_ui_locale", {{"locale", "it-IT"}});
  ASSERT_TRUE(it.ok) << it.error;
  EXPECT_EQ(it.value, "it");
  EXPECT_TRUE(
      engine([](live::LiveEngine& e) { return e.locale == live::Locale::It && e.session.locale == live::Locale::It; }));

  // Another mode: a hot update of the running coach, keeping the language.
  ASSERT_TRUE(save("full", true).ok);
  EXPECT_TRUE(engine(
      [](live::LiveEngine& e) { return e.output_mode == live::CoachMode::Full && e.locale == live::Locale::It; }));
  // The mode change updates the running coach; it is not a second start.
  EXPECT_EQ(log.count("live coach runtime started"), 1u);

  // "off": a stop, not an apply.
  log.clear();
  ASSERT_TRUE(save("off", true).ok);
  EXPECT_FALSE(log.contains("apply_live_settings")) << log.text();
  EXPECT_TRUE(runtime->stop_requested->load());
  EXPECT_FALSE(engine([](live::LiveEngine& e) { return e.active; }));
  EXPECT_TRUE(wait_stopped());
}

// Text mode with ams2 off makes the apply fail, yet the save answers null and the mode is kept in
// settings.
TEST_F(SaveWiring, AFailedApplyIsLoggedAndTheSaveStillSucceeds) {
  auto a = save("text", false);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_EQ(log.count("WARN orvanta_client_lib::commands::settings: live coach apply ap\xC3\xB3s save: "
                      "Active AMS2 nas defini\xC3\xA7\xC3\xB5"
                      "es para usar o live coach."),
            1u)
      << log.text();
  EXPECT_FALSE(runtime->running->load());
  EXPECT_EQ(app->state<AppState>()->read_settings().coach_mode, "text");
}

TEST_F(Setup, RemovesTheWritersTemporaryFilesThatAKilledRunLeft) {
  namespace fs = std::filesystem;
  const fs::path data = home.app_data();
  const fs::path autostart = home.config_home() / "autostart";
  struct Laid {
    fs::path path;
    bool stale;
  };
  // Stale means a hidden name ending in a dot, eight lowercase hex digits and ".tmp"; uppercase or
  // seven digits, no leading dot, or another program's autostart entry do not match.
  const std::vector<Laid> laid = {
      {data / ".settings.json.0badf00d.tmp", true},
      {data / ".auth.json.12345678.tmp", true},
      {data / "ams2_captures" / ".ams2_interlagos_gp_20250309_090507.ams2session.json.a1b2c3d4.tmp", true},
      {data / "coaching_packs" / ".interlagos_gp.v1.json.00000000.tmp", true},
      {autostart / ".io.orvanta.client.desktop.deadbeef.tmp", true},
      // Not the writer's: another program's entry, other shapes of name, a visible file.
      {autostart / ".other.desktop.deadbeef.tmp", false},
      {data / ".settings.json.0BADF00D.tmp", false},
      {data / ".settings.json.0badf00.tmp", false},
      {data / "settings.json.0badf00d.tmp", false},
      {data / "notes.tmp", false},
  };
  for (const auto& f : laid) test::write_file(f.path, "partial");
  // A folder with the writer's kind of name is left alone too.
  fs::create_directories(data / ".queue.db.0badf00d.tmp");

  ASSERT_TRUE(setup_app(*app, SetupOptions{false}));
  for (const auto& f : laid) EXPECT_EQ(fs::exists(f.path), !f.stale) << f.path;
  EXPECT_TRUE(fs::is_directory(data / ".queue.db.0badf00d.tmp"));
  // The counts are per folder: two matching files sit directly in the data folder and one in
  // autostart; the subfolders' files are removed without these log lines being checked.
  EXPECT_TRUE(log.contains("Removed 2 stale temporary file(s) from " + data.string()));
  EXPECT_TRUE(log.contains("Removed 1 stale temporary file(s) from " + autostart.string()));
}

TEST_F(Setup, ADamagedQueueFileIsSetAsideAndTheUserIsToldOnce) {
  // 8192 bytes of one repeated byte, which is not a valid queue file, so opening it must fail.
  test::write_file(home.app_data() / "upload_queue.db", std::string(8192, '\x7f'));
  ASSERT_TRUE(setup_app(*app, SetupOptions{false}));
  auto queue = app->state<UploadQueue>();
  // recovery() names the file the damaged queue was moved to.
  ASSERT_TRUE(queue && queue->recovery());
  EXPECT_TRUE(std::filesystem::exists(queue->recovery()->aside));
  EXPECT_TRUE(log.contains("Application setup complete"));
  const std::string notice = "O arquivo da fila estava danificado e foi guardado como " +
                             queue->recovery()->aside.filename().string() + "; 0 registro(s) recuperado(s).";
  // The notification is shown asynchronously after setup returns, so the test waits for it rather
  // than reading it at once.
  test::eventually([&] { return !app->recording_notifier().shown().empty(); });
  auto shown = app->recording_notifier().shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Fila de uploads recuperada");
  EXPECT_EQ(shown[0].body, notice);
}

// Only a positive whole number is taken; zero, a negative number, an empty value or trailing
// characters fall back to the default period.
TEST(ProgramSetupOptions, TheSessionCheckPeriodComesFromTheTestVariableWhenItIsAPositiveNumber) {
  struct Case {
    const char* value;  // null: unset
    std::chrono::milliseconds period;
  } cases[] = {
      {nullptr, SESSION_VALIDATION_INTERVAL}, {"1500", 1500ms},
      {"0", SESSION_VALIDATION_INTERVAL},     {"-5", SESSION_VALIDATION_INTERVAL},
      {"", SESSION_VALIDATION_INTERVAL},      {"12x", SESSION_VALIDATION_INTERVAL},
  };
  for (const auto& c : cases) {
    // Overwrites any earlier value (the third argument is 1); the variable is unset afterwards so
    // later tests use the default.
    if (c.value) setenv(kSessionCheckPeriodVariable, c.value, 1);
    else unsetenv(kSessionCheckPeriodVariable);
    EXPECT_EQ(program_setup_options().session_validation_interval, c.period) << (c.value ? c.value : "unset");
  }
  unsetenv(kSessionCheckPeriodVariable);
}
