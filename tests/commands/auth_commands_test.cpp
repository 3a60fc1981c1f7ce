#include <gtest/gtest.h>

#include <cctype>
#include <future>
#include <map>

#include "command_call.hpp"
#include "commands/auth.hpp"
#include "commands/dispatcher.hpp"
#include "fake_key_store.hpp"
#include "start_restore.hpp"
#include "fake_service.hpp"
#include "echo_forms.hpp"
#include "log_capture.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "state/persistence.hpp"
#include "sync_engine_state/sync_engine_state.hpp"
#include "temp_home.hpp"

using namespace kv;
using test::Answer;

namespace kv {
// A failed comparison shows the user as its JSON.
void PrintTo(const UserInfo& u, std::ostream* os) { *os << user_to_json(u).dump(); }
}  // namespace kv

namespace {
const std::string kLogin = "/api/client/v1/auth/login";
const std::string kSend = "/api/client/v1/auth/mfa/send";
const std::string kVerify = "/api/client/v1/auth/mfa/verify";
const std::string kMe = "/api/client/v1/auth/me";
const std::string kLogout = "/api/client/v1/auth/logout";
const std::string kUser = R"({"id":7,"email":"ana@example.com","name":"Ana Lima"})";
const std::string kLoginOk = R"({"access_token":"tok-1","token_type":"bearer","user":)" + kUser + "}";
const std::string kCodeSent = R"({"ok":true,"mfa_required":true,"email":"a***@example.com"})";

struct AuthCommands : ::testing::Test {
  test::TempHome home;
  test::LogCapture log;
  test::FakeService svc;
  std::shared_ptr<test::FakeKeyStoreState> keys = std::make_shared<test::FakeKeyStoreState>();
  std::shared_ptr<AppState> state;  // before `app`, which sets it
  std::unique_ptr<shell::HeadlessApp> app = make_app();

  std::unique_ptr<shell::HeadlessApp> make_app() {
    auto a = std::make_unique<shell::HeadlessApp>(home.app_data(), 2);
    a->manage<platform::DataProtection>(
        std::make_shared<platform::AesGcmProtection>(std::make_unique<test::FakeKeyStore>(keys)));
    state = std::make_shared<AppState>();
    a->manage(state);
    a->manage(std::make_shared<SyncEngineState>());
    return a;
  }
  test::CallAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return test::call_command(*app, commands::dispatch_command, name, std::move(args));
  }
  nlohmann::json login_args(std::string api_url) {
    return {{"payload", {{"email", "ana@example.com"}, {"password", " pw "}, {"api_url", std::move(api_url)}}}};
  }
  nlohmann::json auth_file() { return nlohmann::json::parse(test::read_file(home.app_data() / "auth.json")); }
  // The session a new start of the program restores from the files (same home, same key).
  AuthSession restored_at_next_start() {
    auto next = std::make_unique<shell::HeadlessApp>(home.app_data(), 1);
    next->manage<platform::DataProtection>(
        std::make_shared<platform::AesGcmProtection>(std::make_unique<test::FakeKeyStore>(keys)));
    auto next_state = std::make_shared<AppState>();
    next->manage(next_state);
    test::restore_at_start(*next);
    return next_state->read_auth_session();
  }
};
}  // namespace

TEST_F(AuthCommands, SignInWithoutCodeStoresTheSessionEverywhere) {
  svc.on("POST", kLogin, Answer::json(200, kLoginOk));
  auto a = call("cmd_login", login_args("  " + svc.base_url() + "  "));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value.dump(),
            R"({"success":true,"user":{"id":7,"email":"ana@example.com","name":"Ana Lima","username":null,)"
            R"("workspace_id":null},"error":null})");
  EXPECT_EQ(state->read_session_token(), "tok-1");
  EXPECT_EQ(state->read_settings().api_base_url, svc.base_url());
  auto body = nlohmann::json::parse(svc.requests_to(kLogin).at(0).body);
  EXPECT_EQ(body["password"], " pw ");  // passed on untrimmed
  EXPECT_EQ(auth_file()["api_url"], svc.base_url());
  EXPECT_EQ(nlohmann::json::parse(test::read_file(home.app_data() / "settings.json"))["settings"]["api_base_url"],
            svc.base_url());
}

// Only the user's own sign-in may have the keyring ask to be created or unlocked, and only when
// it cannot keep the token without asking; the session check's save never does (with the keyring
// locked, the session is kept for this run only and auth.json keeps what it holds).
TEST_F(AuthCommands, OnlyTheSignInMayAskTheKeyring) {
  svc.on("POST", kLogin, Answer::json(200, kLoginOk));
  svc.on("GET", kMe, Answer::json(200, R"({"authenticated":true,"user":)" + kUser + "}"));
  // A keyring that answers without a question: stored before the answer, nothing asked.
  auto first = call("cmd_login", login_args(svc.base_url()));
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_FALSE(first.value.contains("session_notice")) << first.value.dump();
  ASSERT_FALSE(keys->calls.empty());
  for (auto asked : keys->calls) EXPECT_EQ(asked, platform::Prompting::never);
  EXPECT_EQ(restored_at_next_start().token, "tok-1");

  // A locked one: the answer comes at once, "for this run only" until the keyring answers; then
  // the sign-in's own try may ask.
  app = make_app();
  keys->calls.clear();
  keys->unreachable = true;
  keys->hold_asking = true;  // the keyring's question stays up until the answer has been read
  const std::string stored = test::read_file(home.app_data() / "auth.json");
  auto locked = call("cmd_login", login_args(svc.base_url()));
  keys->let_asking_go();
  ASSERT_TRUE(locked.ok) << locked.error;
  EXPECT_EQ(locked.value["success"], true);
  EXPECT_EQ(locked.value["session_notice"], "until_stored") << locked.value.dump();
  ASSERT_TRUE(app->wait_for_event("auth:session_notice"));
  EXPECT_EQ(app->events_named("auth:session_notice").at(0).payload.dump(), R"({"notice":"this_run_only"})");
  EXPECT_EQ(keys->calls.front(), platform::Prompting::never);
  EXPECT_EQ(keys->calls.back(), platform::Prompting::allowed);
  EXPECT_EQ(test::read_file(home.app_data() / "auth.json"), stored);
  keys->unreachable = false;

  // A later run that holds the session but not yet the key, with the keyring locked.
  app = make_app();
  state->set_api_base_url(svc.base_url());
  state->set_auth_session(std::string("tok-1"), UserInfo{7, "ana@example.com", "Ana Lima", {}, {}});
  keys->calls.clear();
  keys->unreachable = true;
  auto checked = call("cmd_validate_session");
  ASSERT_TRUE(checked.ok) << checked.error;
  EXPECT_EQ(checked.value["success"], true);
  ASSERT_FALSE(keys->calls.empty());
  for (auto asked : keys->calls) EXPECT_EQ(asked, platform::Prompting::never);
  EXPECT_TRUE(log.contains("Session token kept for this run only"));
  EXPECT_EQ(test::read_file(home.app_data() / "auth.json"), stored);
}

TEST_F(AuthCommands, CodeFlowResendWrongCodeAndVerify) {
  svc.on("POST", kLogin, Answer::json(200, kCodeSent));
  auto a = call("cmd_login", login_args(svc.base_url()));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(),
            R"({"success":false,"user":null,"error":null,"mfa_required":true,"email":"a***@example.com"})");
  EXPECT_FALSE(state->has_session_token());
  EXPECT_FALSE(std::filesystem::exists(home.app_data() / "auth.json"));

  svc.on("POST", kSend,
         Answer::json(200, R"({"ok":true,"mfa_required":true,"email":"a@x","dev_code":"123456","dev_hint":"dev"})"));
  a = call("cmd_mfa_send", login_args(svc.base_url()));
  EXPECT_EQ(a.value["dev_code"], "123456");
  EXPECT_EQ(a.value["dev_hint"], "dev");

  svc.push("POST", kVerify, Answer::json(401, R"({"detail":"Invalid code"})"));
  svc.on("POST", kVerify, Answer::json(200, kLoginOk));
  nlohmann::json verify = {
      {"payload", {{"email", "ana@example.com"}, {"code", "000000"}, {"api_url", svc.base_url()}}}};
  a = call("cmd_mfa_verify", verify);
  ASSERT_TRUE(a.ok);
  EXPECT_FALSE(a.value["success"]);
  EXPECT_TRUE(a.value["error"].is_string());
  EXPECT_FALSE(a.value.contains("mfa_required"));
  EXPECT_FALSE(state->has_session_token());

  a = call("cmd_mfa_verify", verify);
  EXPECT_TRUE(a.value["success"]);
  EXPECT_EQ(state->read_session_token(), "tok-1");
  EXPECT_TRUE(auth_file().contains("token"));
}

TEST_F(AuthCommands, UnexpectedSignInOnResendAndUnreachableService) {
  svc.on("POST", kSend, Answer::json(200, kLoginOk));
  auto a = call("cmd_mfa_send", login_args(svc.base_url()));
  EXPECT_EQ(a.value.dump(), R"({"success":false,"user":null,"error":"Resposta inesperada: autenticado sem MFA"})");
  EXPECT_FALSE(state->has_session_token());

  a = call("cmd_login", login_args("http://127.0.0.1:1"));
  EXPECT_EQ(a.value["error"], "Failed to connect to Kerbvane API");
  // An argument that cannot be decoded is rejected before any request.
  auto bad = call("cmd_login", {{"payload", {{"email", "a"}, {"password", "b"}}}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("api_url"), std::string::npos) << bad.error;
  EXPECT_TRUE(svc.requests_to(kLogin).empty());
}

TEST_F(AuthCommands, SessionCheckTable) {
  // Outside text the kept-session warning must never carry: what a body may quote of the user.
  const std::string leak_mail = "leak@example.com", leak_token = "eyJleak-token";
  Answer redirect = Answer::text(302, "");
  redirect.headers.emplace_back("Location", "http://portal.example/login");
  Answer portal = Answer::text(200, "<html><body>Sign in to the Wi-Fi, " + leak_mail + "</body></html>");
  portal.content_type = "text/html";
  Answer dropped_early = Answer::json(200, "{}"), dropped_late = Answer::json(200, kUser);
  dropped_early.drop = Answer::Drop::BeforeHead;
  dropped_late.drop = Answer::Drop::MidBody;
  const UserInfo stored{7, "ana@example.com", "Ana", {}, {}};
  enum class Outcome { refreshed, kept, signed_out };
  // text: the answer's error when signed out, what the WARN line names when kept (the whole
  // of it, or its start where the rest is the transport's own words).
  struct Case {
    std::optional<Answer> answer;  // none: the service is unreachable
    Outcome outcome;
    std::string text;
    bool text_is_start = false;
  } cases[] = {
      {Answer::json(200, R"({"authenticated":true,"user":{"id":7,"email":"ana@example.com","name":"Ana Nova"}})"),
       Outcome::refreshed, ""},
      {Answer::json(401, R"({"detail":"expired"})"), Outcome::signed_out, "Session invalid or expired"},
      {Answer::json(403, R"({"detail":"revoked"})"), Outcome::signed_out, "Session invalid or expired"},
      {Answer::json(200, R"({"authenticated":false})"), Outcome::signed_out, "Session not authenticated"},
      {Answer::json(200, R"({"authenticated":true})"), Outcome::signed_out, "Session response missing user"},
      {std::nullopt, Outcome::kept, "no answer from the service: ", true},
      {dropped_early, Outcome::kept, "no answer from the service: ", true},
      {Answer::text(500, "oops for " + leak_mail), Outcome::kept, "HTTP status 500 Internal Server Error"},
      {redirect, Outcome::kept, "HTTP status 302 Found"},
      {portal, Outcome::kept, "not a session object"},
      {Answer::json(200, R"({"authenticated":true,"user":{"email":")" + leak_mail + R"(","note":")" + leak_token),
       Outcome::kept, "not a session object"},
      {Answer::json(200, R"({"authenticated":true,")" + leak_mail + R"(":1,")" + leak_mail + R"(":2})"), Outcome::kept,
       "not a session object"},
      {dropped_late, Outcome::kept, "not a session object (body not read: ", true},
  };
  const std::string warn =
      "WARN orvanta_client_lib::commands::auth: Session check inconclusive, keeping the stored session: ";
  for (auto& c : cases) {
    const std::string api = c.answer ? svc.base_url() : "http://127.0.0.1:1";
    SCOPED_TRACE(c.text.empty() ? "refreshed" : c.text);
    persist_auth(*app, "tok-1", api, stored);
    state->set_auth_session("tok-1", stored);
    state->set_api_base_url(api);
    svc.reset();
    log.clear();
    if (c.answer) svc.on("GET", kMe, *c.answer);
    auto a = call("cmd_validate_session");
    ASSERT_TRUE(a.ok);
    std::vector<std::string> warnings;
    for (auto& m : log.messages())
      if (m.starts_with(warn)) warnings.push_back(m);
    switch (c.outcome) {
      case Outcome::refreshed:
        EXPECT_EQ(a.value["success"], true);
        EXPECT_EQ(a.value["user"]["name"], "Ana Nova");
        EXPECT_EQ(state->read_session_user()->name, "Ana Nova");
        EXPECT_EQ(auth_file()["user"]["name"], "Ana Nova");
        EXPECT_EQ(svc.requests_to(kMe).at(0).header("Authorization"), "Bearer tok-1");
        break;
      case Outcome::kept:
        EXPECT_EQ(a.value.dump(),
                  R"({"success":true,"user":{"id":7,"email":"ana@example.com","name":"Ana","username":null,)"
                  R"("workspace_id":null},"error":null})");
        EXPECT_EQ(state->read_session_token(), "tok-1");
        EXPECT_EQ(state->read_session_user()->name, "Ana");
        EXPECT_TRUE(auth_file().contains("token"));
        EXPECT_EQ(auth_file()["user"]["name"], "Ana");
        ASSERT_EQ(warnings.size(), 1u) << log.text();
        if (c.text_is_start) {
          EXPECT_TRUE(warnings[0].starts_with(warn + c.text)) << warnings[0];
          EXPECT_GT(warnings[0].size(), warn.size() + c.text.size()) << warnings[0];
        } else {
          EXPECT_EQ(warnings[0], warn + c.text);
        }
        for (const std::string& outside : {leak_mail, leak_token, std::string("Sign in"), std::string("oops")})
          EXPECT_FALSE(log.contains(outside)) << log.text();
        EXPECT_FALSE(log.contains("Session invalid or expired")) << log.text();
        EXPECT_FALSE(log.contains("tok-1")) << log.text();
        break;
      case Outcome::signed_out:
        EXPECT_EQ(a.value.dump(), R"({"success":false,"user":null,"error":")" + c.text + R"("})");
        EXPECT_FALSE(state->has_session_token());
        EXPECT_FALSE(state->read_session_user());
        EXPECT_FALSE(auth_file().contains("token"));
        EXPECT_FALSE(auth_file().contains("user"));
        EXPECT_EQ(auth_file()["api_url"], api);
        EXPECT_TRUE(warnings.empty()) << log.text();
        break;
    }
  }
  state->clear_auth_session();
  svc.reset();
  auto none = call("cmd_validate_session");
  EXPECT_EQ(none.value.dump(), R"({"success":false,"user":null,"error":"No session found"})");
  EXPECT_TRUE(svc.requests_to(kMe).empty());
  EXPECT_TRUE(auth_file().contains("token")) << "auth.json keeps what it holds";
}

// The check's answer arrives after the user signed out, and maybe in again as someone else: it
// applies to a session that no longer exists, so memory and auth.json stay as the user left them.
TEST_F(AuthCommands, ASessionCheckAnsweredAfterASignOutOrANewSignInChangesNothing) {
  const std::string me_ok = R"({"authenticated":true,"user":{"id":7,"email":"ana@example.com","name":"Ana Nova"}})";
  const std::string bruno = R"({"id":9,"email":"bruno@example.com","name":"Bruno"})";
  const UserInfo ana{7, "ana@example.com", "Ana", {}, {}};
  const std::string debug =
      "DEBUG orvanta_client_lib::commands::auth: Session check answered for a session that has since changed; "
      "nothing applied";
  struct Case {
    Answer held;          // the answer to the old token's check
    bool signs_in_again;  // as Bruno, after the sign-out
  } cases[] = {
      {Answer::json(200, me_ok), false},
      {Answer::json(401, R"({"detail":"expired"})"), false},
      {Answer::json(200, me_ok), true},
      {Answer::json(401, R"({"detail":"expired"})"), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.held.status) + (c.signs_in_again ? " after a new sign-in" : " after a sign-out"));
    persist_auth(*app, "tok-1", svc.base_url(), ana);
    state->set_auth_session("tok-1", ana);
    state->set_api_base_url(svc.base_url());
    svc.reset();
    svc.on("GET", kMe, c.held);
    svc.on("POST", kLogout, Answer::json(204, ""));
    svc.on("POST", kLogin, Answer::json(200, R"({"access_token":"tok-2","token_type":"bearer","user":)" + bruno + "}"));
    svc.hold("GET", kMe);
    log.clear();

    auto check = std::async(std::launch::async, [&] { return call("cmd_validate_session"); });
    // Let go of the check before waiting for it, however this case ends.
    struct Release {
      test::FakeService& svc;
      ~Release() { svc.release("GET", kMe); }
    } release{svc};
    ASSERT_TRUE(test::eventually([&] { return svc.requests_to(kMe).size() == 1; }));
    ASSERT_TRUE(call("cmd_logout").ok);
    if (c.signs_in_again) ASSERT_EQ(call("cmd_login", login_args(svc.base_url())).value["success"], true);
    const std::string file_before = test::read_file(home.app_data() / "auth.json");
    svc.release("GET", kMe);
    auto a = check.get();

    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(test::read_file(home.app_data() / "auth.json"), file_before);
    if (c.signs_in_again) {
      EXPECT_EQ(a.value.dump(),
                R"({"success":true,"user":{"id":9,"email":"bruno@example.com","name":"Bruno","username":null,)"
                R"("workspace_id":null},"error":null})");
      EXPECT_EQ(state->read_session_token(), "tok-2");
      EXPECT_EQ(state->read_session_user()->name, "Bruno");
      EXPECT_EQ(auth_file()["user"]["name"], "Bruno");
      EXPECT_TRUE(auth_file().contains("token"));
    } else {
      EXPECT_EQ(a.value.dump(), R"({"success":false,"user":null,"error":"No session found"})");
      EXPECT_FALSE(state->has_session_token());
      EXPECT_FALSE(state->read_session_user());
      EXPECT_FALSE(auth_file().contains("token"));
      EXPECT_FALSE(auth_file().contains("user"));
    }
    EXPECT_EQ(log.count(debug), 1u) << log.text();
    EXPECT_FALSE(log.contains("tok-1")) << log.text();
  }
}

TEST_F(AuthCommands, ATokenWithoutAUserIsSignedOutWhenTheServiceCannotBeReached) {
  persist_auth(*app, "tok-1", "http://127.0.0.1:1", UserInfo{7, "ana@example.com", "Ana", {}, {}});
  state->set_auth_session("tok-1", std::nullopt);
  state->set_api_base_url("http://127.0.0.1:1");
  auto a = call("cmd_validate_session");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(), R"({"success":false,"user":null,"error":"Failed to validate session"})");
  EXPECT_FALSE(state->has_session_token());
  EXPECT_FALSE(auth_file().contains("token"));
  EXPECT_EQ(auth_file()["api_url"], "http://127.0.0.1:1");
}

TEST_F(AuthCommands, LogoutAndCurrentUser) {
  EXPECT_TRUE(call("cmd_get_current_user").value.is_null());
  state->set_auth_session("tok-1", UserInfo{7, "ana@example.com", "Ana", {}, 3});
  persist_auth(*app, "tok-1", "http://127.0.0.1:1", *state->read_session_user());
  state->set_api_base_url("http://127.0.0.1:1");
  state->record_sim_upload("acc");
  EXPECT_EQ(call("cmd_get_current_user").value.dump(),
            R"({"id":7,"email":"ana@example.com","name":"Ana","username":null,"workspace_id":3})");

  auto a = call("cmd_logout");
  ASSERT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  EXPECT_TRUE(log.wait_for("Remote logout failed (continuing local logout): Failed to call logout endpoint"));
  EXPECT_FALSE(state->has_session_token());
  EXPECT_EQ(state->files_uploaded_session_for("acc"), 0u);
  EXPECT_EQ(state->files_uploaded_total_for("acc"), 1u);
  EXPECT_EQ(auth_file()["api_url"], "http://127.0.0.1:1");
  EXPECT_FALSE(auth_file().contains("user"));

  // Signed out: nothing is sent.
  state->set_api_base_url(svc.base_url());
  EXPECT_TRUE(call("cmd_logout").ok);
  EXPECT_TRUE(svc.requests_to(kLogout).empty());
}

// The service is told in the background: the sign-out has taken effect, in memory and in
// auth.json, while the logout request still waits for its answer.
TEST_F(AuthCommands, ASignOutTakesEffectAtOnceWhileTheServiceHoldsTheLogout) {
  svc.on("POST", kLogin, Answer::json(200, kLoginOk));
  svc.on("POST", kLogout, Answer::json(204, ""));
  ASSERT_EQ(call("cmd_login", login_args(svc.base_url())).value["success"], true);
  state->record_sim_upload("iracing");
  svc.hold("POST", kLogout);

  auto a = call("cmd_logout");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.value.is_null());
  EXPECT_FALSE(state->has_session_token());
  EXPECT_FALSE(state->read_session_user());
  EXPECT_EQ(state->files_uploaded_session_for("iracing"), 0u);
  EXPECT_FALSE(auth_file().contains("token"));
  EXPECT_FALSE(auth_file().contains("user"));
  EXPECT_EQ(auth_file()["api_url"], svc.base_url());
  EXPECT_FALSE(restored_at_next_start().token);
  ASSERT_TRUE(test::eventually([&] { return svc.requests_to(kLogout).size() == 1; }));
  EXPECT_EQ(svc.requests_to(kLogout).at(0).header("Authorization"), "Bearer tok-1");
  svc.release("POST", kLogout);
  EXPECT_TRUE(log.wait_for("DEBUG orvanta_client_lib::commands::auth: Remote logout completed")) << log.text();
}

// One or two presses of "Sair" whose logouts the service holds, then a sign-in as another user:
// whenever the held answers come, memory and auth.json stay on the new user.
TEST_F(AuthCommands, LateLogoutAnswersLeaveANewSignInAlone) {
  const std::string bruno = R"({"id":9,"email":"bruno@example.com","name":"Bruno"})";
  const std::string login_bruno = R"({"access_token":"tok-2","token_type":"bearer","user":)" + bruno + "}";
  struct Case {
    int presses;
    bool released_during_sign_in;  // else after it completed
    int status;
  } cases[] = {{1, true, 200}, {1, false, 200}, {2, true, 200}, {2, false, 200},
               {1, true, 500}, {1, false, 500}, {2, true, 500}, {2, false, 500}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.presses) + " press(es), released " +
                 (c.released_during_sign_in ? "during" : "after") + " the sign-in, " + std::to_string(c.status));
    svc.reset();
    log.clear();
    svc.on("POST", kLogin, Answer::json(200, kLoginOk));
    ASSERT_EQ(call("cmd_login", login_args(svc.base_url())).value["success"], true);
    svc.on("POST", kLogout, Answer::json(c.status, c.status == 200 ? "{}" : "boom"));
    svc.on("POST", kLogin, Answer::json(200, login_bruno));
    svc.on("GET", kMe, Answer::json(200, R"({"authenticated":true,"user":)" + bruno + "}"));
    svc.hold("POST", kLogout);
    struct Release {
      test::FakeService& svc;
      ~Release() {
        svc.release("POST", kLogout);
        svc.release("POST", kLogin);
      }
    } release{svc};

    for (int i = 0; i < c.presses; ++i) ASSERT_TRUE(call("cmd_logout").ok);
    ASSERT_TRUE(test::eventually([&] { return svc.requests_to(kLogout).size() == 1; }));
    svc.hold("POST", kLogin);
    auto sign_in = std::async(std::launch::async, [&] { return call("cmd_login", login_args(svc.base_url())); });
    ASSERT_TRUE(test::eventually([&] { return svc.requests_to(kLogin).size() == 2; }));
    if (c.released_during_sign_in) svc.release("POST", kLogout);
    svc.release("POST", kLogin);
    auto a = sign_in.get();
    ASSERT_EQ(a.value["success"], true) << a.value.dump();
    const std::string file_after_sign_in = test::read_file(home.app_data() / "auth.json");
    if (!c.released_during_sign_in) svc.release("POST", kLogout);
    // The held answer has been read and handled before anything is looked at.
    EXPECT_TRUE(log.wait_for(c.status == 200 ? "Remote logout completed"
                                             : "Remote logout failed (continuing local logout): Logout failed (500 "
                                               "Internal Server Error): boom"))
        << log.text();

    EXPECT_EQ(svc.requests_to(kLogout).size(), 1u) << "a second press has no session to end";
    EXPECT_EQ(svc.requests_to(kLogout).at(0).header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(state->read_session_token(), "tok-2");
    EXPECT_EQ(state->read_session_user()->name, "Bruno");
    EXPECT_EQ(test::read_file(home.app_data() / "auth.json"), file_after_sign_in);
    EXPECT_EQ(auth_file()["user"]["name"], "Bruno");
    EXPECT_EQ(call("cmd_validate_session").value["success"], true);
    EXPECT_EQ(svc.requests_to(kMe).back().header("Authorization"), "Bearer tok-2");
    auto next = restored_at_next_start();
    EXPECT_EQ(next.token, "tok-2");
    ASSERT_TRUE(next.user);
    EXPECT_EQ(next.user->name, "Bruno");
    // The next case starts signed out, with no logout of this one still on its way.
    ASSERT_TRUE(call("cmd_logout").ok);
    EXPECT_TRUE(log.wait_for(c.status == 200 ? "Remote logout completed" : "Remote logout failed", test::kPatience, 2))
        << log.text();
  }
}

// A sign-out that lands between a sign-in's memory change and its write of auth.json: the file
// ends signed out, like memory, and the sign-in answers for the session held now.
TEST_F(AuthCommands, ASignOutWhileASignInIsStoredLeavesBothSignedOut) {
  svc.on("POST", kLogin, Answer::json(200, kLoginOk));
  svc.on("POST", kLogout, Answer::json(204, ""));
  persist_auth(*app, "tok-0", svc.base_url(), UserInfo{5, "old@example.com", "Old", {}, {}});
  bool held = false;
  app->manage(std::make_shared<commands::SignInFileHold>(commands::SignInFileHold{[&]() -> rt::Task<void> {
    held = true;
    EXPECT_EQ(state->read_session_token(), "tok-1");
    co_await commands::cmd_logout(*app);
  }}));
  auto a = call("cmd_login", login_args(svc.base_url()));
  ASSERT_TRUE(held);
  EXPECT_EQ(a.value.dump(), R"({"success":false,"user":null,"error":"No session found"})");
  EXPECT_FALSE(state->has_session_token());
  EXPECT_FALSE(auth_file().contains("token"));
  EXPECT_FALSE(auth_file().contains("user"));
  EXPECT_FALSE(restored_at_next_start().token);
}

// A sign-out, or a sign-out and a new sign-in, that lands between the session check's change of
// the user in memory and its write of auth.json: the file stays as the change left it, and the
// check answers for the session held now.
TEST_F(AuthCommands, ASessionChangedWhileTheCheckIsStoredKeepsItsFile) {
  const std::string bruno = R"({"id":9,"email":"bruno@example.com","name":"Bruno"})";
  svc.on("GET", kMe,
         Answer::json(200, R"({"authenticated":true,"user":{"id":7,"email":"ana@example.com","name":"Ana Nova"}})"));
  svc.on("POST", kLogout, Answer::json(204, ""));
  svc.on("POST", kLogin, Answer::json(200, R"({"access_token":"tok-2","token_type":"bearer","user":)" + bruno + "}"));
  struct Case {
    bool signs_in_again;  // as Bruno, after the sign-out
    std::string answer;
  } cases[] = {
      {false, R"({"success":false,"user":null,"error":"No session found"})"},
      {true, R"({"success":true,"user":{"id":9,"email":"bruno@example.com","name":"Bruno","username":null,)"
             R"("workspace_id":null},"error":null})"},
  };
  const Case* current = nullptr;  // the case whose check is held; none between cases
  int holds = 0;
  std::string file_left;
  app->manage(std::make_shared<commands::SessionCheckFileHold>(commands::SessionCheckFileHold{[&]() -> rt::Task<void> {
    if (!current) co_return;
    ++holds;
    EXPECT_EQ(state->read_session_user()->name, "Ana Nova");
    co_await commands::cmd_logout(*app);
    if (current->signs_in_again) {
      // Named, not temporaries: g++ 12 may destroy a temporary of a co_await expression twice.
      commands::LoginPayload bruno_signs_in{"bruno@example.com", "pw", svc.base_url()};
      const commands::AuthResult signed_in = co_await commands::cmd_login(*app, std::move(bruno_signs_in));
      EXPECT_TRUE(signed_in.success);
    }
    file_left = test::read_file(home.app_data() / "auth.json");
  }}));
  for (auto& c : cases) {
    SCOPED_TRACE(c.signs_in_again ? "signed in again" : "signed out");
    const UserInfo ana{7, "ana@example.com", "Ana", {}, {}};
    persist_auth(*app, "tok-1", svc.base_url(), ana);
    state->set_auth_session("tok-1", ana);
    state->set_api_base_url(svc.base_url());
    holds = 0;
    current = &c;
    auto a = call("cmd_validate_session");
    current = nullptr;
    ASSERT_EQ(holds, 1);
    EXPECT_EQ(a.value.dump(), c.answer);
    EXPECT_EQ(test::read_file(home.app_data() / "auth.json"), file_left);
    EXPECT_EQ(restored_at_next_start().token, c.signs_in_again ? std::optional<std::string>("tok-2") : std::nullopt);
    ASSERT_TRUE(call("cmd_logout").ok);
  }
}

// Sign-ins whose answers the service holds, begun one after another (A, then B, or a sign-out),
// and answered in either order: whatever the order of the answers, memory, both files, the next
// bearer request and the next start follow the action the user began last. A and B sign in
// through bases of their own, so that each one's answer is held and let go alone.
TEST_F(AuthCommands, TheSignInOrSignOutBegunLastWinsWhateverOrderTheAnswersComeIn) {
  enum Kind { Login, Verify, CodeAsked, Logout };
  struct Step {
    Kind kind;
    char who = 0;  // 'A' or 'B'; none for the sign-out
  };
  struct Case {
    std::string name;
    std::vector<Step> started;  // in this order; sign-ins wait for their answers
    std::string answered;       // the held sign-ins, in the order they are answered
    char last = 0;              // who is signed in at the end; none: signed out
  } cases[] = {
      {"two sign-ins, B answered first", {{Login, 'A'}, {Login, 'B'}}, "BA", 'B'},
      {"two sign-ins, A answered first", {{Login, 'A'}, {Login, 'B'}}, "AB", 'B'},
      {"two codes checked, B answered first", {{Verify, 'A'}, {Verify, 'B'}}, "BA", 'B'},
      {"two codes checked, A answered first", {{Verify, 'A'}, {Verify, 'B'}}, "AB", 'B'},
      {"a sign-out during a sign-in", {{Login, 'A'}, {Logout}}, "A", 0},
      {"a sign-out during a code's check", {{Verify, 'A'}, {Logout}}, "A", 0},
      {"A's code asked, B's sign-in begun, then A's code checked",
       {{CodeAsked, 'A'}, {Login, 'B'}, {Verify, 'A'}},
       "BA",
       'A'},
  };
  const std::map<char, UserInfo> users = {{'A', UserInfo{7, "ana@example.com", "Ana", {}, {}}},
                                          {'B', UserInfo{9, "bruno@example.com", "Bruno", {}, {}}},
                                          {'C', UserInfo{3, "carla@example.com", "Carla", {}, {}}}};
  auto base = [&](char who) { return svc.base_url() + "/" + char(std::tolower(who)); };
  auto token = [](char who) { return std::string("tok-") + char(std::tolower(who)); };
  auto signed_in = [&](char who) {
    return R"({"access_token":")" + token(who) + R"(","token_type":"bearer","user":)" +
           user_to_json(users.at(who)).dump() + "}";
  };
  auto path = [](char who, Kind kind) {
    return "/" + std::string(1, char(std::tolower(who))) + (kind == Verify ? kVerify : kLogin);
  };
  auto args = [&](char who, Kind kind) {
    nlohmann::json p = {{"email", users.at(who).email}, {"api_url", base(who)}};
    if (kind == Verify) {
      p["code"] = "135790";
    } else {
      p["password"] = "pw";
    }
    return nlohmann::json{{"payload", p}};
  };
  auto logout_path = [](char who) { return "/" + std::string(1, char(std::tolower(who))) + kLogout; };
  auto file = [&](const char* name) { return test::read_file(home.app_data() / name); };
  const std::string dropped =
      "DEBUG orvanta_client_lib::commands::auth: A later sign-in or sign-out began before this sign-in was "
      "answered; nothing applied";

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins signed in as Carla, in memory and in both files.
    svc.reset();
    log.clear();
    state->set_api_base_url(base('C'));
    state->set_auth_session(token('C'), users.at('C'));
    persist_settings(*app, state->read_settings());
    persist_auth(*app, token('C'), base('C'), users.at('C'));
    for (char who : {'A', 'B', 'C'}) svc.on("POST", logout_path(who), Answer::json(204, ""));
    std::map<char, std::future<test::CallAnswer>> waiting;
    struct Release {
      test::FakeService& svc;
      ~Release() { svc.reset(); }  // lets every held answer go before the waits end, however the case ends
    } release{svc};
    std::map<char, size_t> position;  // of each held sign-in in `started`
    for (size_t i = 0; i < c.started.size(); ++i) {
      const Step& step = c.started[i];
      if (step.kind == Logout) {
        ASSERT_TRUE(call("cmd_logout").ok);
        ASSERT_TRUE(log.wait_for("Remote logout completed")) << log.text();
        continue;
      }
      const std::string cmd = step.kind == Verify ? "cmd_mfa_verify" : "cmd_login";
      if (step.kind == CodeAsked) {
        svc.on("POST", path(step.who, Login), Answer::json(200, kCodeSent));
        ASSERT_EQ(call(cmd, args(step.who, Login)).value["mfa_required"], true);
        continue;
      }
      svc.on("POST", path(step.who, step.kind), Answer::json(200, signed_in(step.who)));
      svc.hold("POST", path(step.who, step.kind));
      const size_t seen = svc.requests_to(path(step.who, step.kind)).size();
      waiting[step.who] = std::async(std::launch::async,
                                     [&, cmd, a = args(step.who, step.kind)] { return call(cmd, a); });
      position[step.who] = i;
      // Its request is on its way, so the command has begun before the next step does.
      ASSERT_TRUE(test::eventually([&] { return svc.requests_to(path(step.who, step.kind)).size() == seen + 1; }));
    }

    size_t dropped_answers = 0;
    const bool signed_out = std::any_of(c.started.begin(), c.started.end(),
                                        [](const Step& s) { return s.kind == Logout; });
    size_t remote_logouts = signed_out ? 1 : 0;
    for (char who : c.answered) {
      SCOPED_TRACE(std::string("answering ") + who);
      const Step& step = c.started[position.at(who)];
      const bool later_began = position.at(who) + 1 < c.started.size();
      const AuthSession before = state->read_auth_session();
      const std::string auth_before = file("auth.json"), settings_before = file("settings.json");
      svc.release("POST", path(who, step.kind));
      auto a = waiting.at(who).get();
      ASSERT_TRUE(a.ok) << a.error;
      if (!later_began) {
        EXPECT_EQ(a.value, write_auth_result(commands::AuthResult{true, users.at(who), {}, {}, {}, {}, {}, {}}));
        continue;
      }
      // The session the service opened for it is ended there, in the background; nothing of it
      // is kept here, and it answers for the session held now.
      ++dropped_answers;
      ASSERT_TRUE(test::eventually([&] { return svc.requests_to(logout_path(who)).size() == 1; }));
      EXPECT_EQ(svc.requests_to(logout_path(who)).at(0).header("Authorization"), "Bearer " + token(who));
      ASSERT_TRUE(log.wait_for("Remote logout completed", test::kPatience, ++remote_logouts)) << log.text();
      EXPECT_EQ(state->read_session_token(), before.token);
      EXPECT_EQ(state->read_session_user(), before.user);
      EXPECT_EQ(file("auth.json"), auth_before);
      EXPECT_EQ(file("settings.json"), settings_before);
      if (before.user) {
        EXPECT_EQ(a.value, write_auth_result(commands::AuthResult{true, before.user, {}, {}, {}, {}, {}, {}}));
      } else {
        EXPECT_EQ(a.value.dump(), R"({"success":false,"user":null,"error":"No session found"})");
      }
    }
    EXPECT_EQ(log.count(dropped), dropped_answers) << log.text();
    // No other session is ended: Carla's only by the sign-out, the last one's never.
    EXPECT_EQ(svc.requests_to(logout_path('C')).size(), signed_out ? 1u : 0u);
    if (c.last) EXPECT_TRUE(svc.requests_to(logout_path(c.last)).empty());

    auto next = restored_at_next_start();
    if (!c.last) {
      EXPECT_FALSE(state->has_session_token());
      EXPECT_FALSE(auth_file().contains("token"));
      EXPECT_FALSE(auth_file().contains("user"));
      EXPECT_FALSE(next.token);
      svc.reset();
      EXPECT_EQ(call("cmd_validate_session").value.dump(),
                R"({"success":false,"user":null,"error":"No session found"})");
      EXPECT_TRUE(svc.requests().empty());
      continue;
    }
    EXPECT_EQ(state->read_session_token(), token(c.last));
    EXPECT_EQ(state->read_session_user(), users.at(c.last));
    EXPECT_EQ(state->read_settings().api_base_url, base(c.last));
    EXPECT_EQ(auth_file()["user"], nlohmann::json::parse(user_to_json(users.at(c.last)).dump()));
    EXPECT_EQ(auth_file()["api_url"], base(c.last));
    EXPECT_EQ(nlohmann::json::parse(file("settings.json"))["settings"]["api_base_url"], base(c.last));
    EXPECT_EQ(next.token, token(c.last));
    EXPECT_EQ(next.user, users.at(c.last));
    const std::string me = "/" + std::string(1, char(std::tolower(c.last))) + kMe;
    svc.on("GET", me,
           Answer::json(200, R"({"authenticated":true,"user":)" + user_to_json(users.at(c.last)).dump() + "}"));
    const size_t seen = svc.requests().size();
    EXPECT_EQ(call("cmd_validate_session").value["success"], true);
    // The next bearer request: to the last user's base, with that user's token.
    std::vector<std::pair<std::string, std::optional<std::string>>> sent;
    for (auto& r : svc.requests()) sent.emplace_back(r.path, r.header("Authorization"));
    sent.erase(sent.begin(), sent.begin() + std::ptrdiff_t(std::min(seen, sent.size())));
    EXPECT_EQ(sent, (decltype(sent){{me, "Bearer " + token(c.last)}}));
  }
}

// A service (or a proxy before it) whose error answer echoes the request: the texts built from
// it lose the password, the code or the token, in every form the echo takes; the rest stays.
TEST_F(AuthCommands, AnswersThatEchoTheRequestLoseItsSecrets) {
  const std::string pw = R"(s3"cr\et ção)";
  const std::string pw_json = nlohmann::json(pw).dump();  // with its quotes, as the request carried it
  const std::string pw_ascii = nlohmann::json(pw).dump(-1, ' ', true);
  const std::string echo_head = "POST /api/client/v1/auth/login HTTP/1.1; Content-Type: application/json; ";
  auto sign_in_args = [&](const std::string& cmd) {
    nlohmann::json p = {{"email", "ana@example.com"}, {"api_url", svc.base_url()}};
    if (cmd == "cmd_mfa_verify") {
      p["code"] = "482913";
    } else {
      p["password"] = pw;
    }
    return nlohmann::json{{"payload", p}};
  };
  struct Case {
    std::string cmd, path;
    Answer answer;
    std::string error;
  } cases[] = {
      {"cmd_login", kLogin, Answer::text(502, echo_head + R"({"email":"ana@example.com","password":)" + pw_json + "}"),
       "Login failed (502 Bad Gateway): " + echo_head + R"({"email":"ana@example.com","password":"***"})"},
      {"cmd_login", kLogin, Answer::text(400, R"({"echo":{"password":)" + pw_ascii + "}}"),
       R"(Login failed (400 Bad Request): {"echo":{"password":"***"}})"},
      {"cmd_login", kLogin, Answer::json(401, R"({"detail":"wrong password )" + pw_json.substr(1)),
       R"(Login failed (401 Unauthorized): {"detail":"wrong password ***")"},
      {"cmd_login", kLogin,
       Answer::json(401, R"({"detail":"Password )" + pw_json.substr(1, pw_json.size() - 2) + R"( is wrong"})"),
       "Password *** is wrong"},
      {"cmd_mfa_send", kSend, Answer::text(500, "password=" + pw),
       "Login failed (500 Internal Server Error): password=***"},
      {"cmd_mfa_verify", kVerify, Answer::json(422, R"({"detail":{"message":"code 482913 refused"}})"),
       "code *** refused"},
      {"cmd_mfa_verify", kVerify, Answer::text(500, R"({"email":"ana@example.com","code":"482913"})"),
       R"(Login failed (500 Internal Server Error): {"email":"ana@example.com","code":"***"})"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + std::to_string(c.answer.status));
    svc.reset();
    log.clear();
    svc.on("POST", c.path, c.answer);
    auto a = call(c.cmd, sign_in_args(c.cmd));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(),
              nlohmann::ordered_json({{"success", false}, {"user", nullptr}, {"error", c.error}}).dump());
    // The request itself carried the secret: it is the answer's text that loses it.
    EXPECT_NE(svc.requests_to(c.path).at(0).body.find(c.cmd == "cmd_mfa_verify" ? "482913" : pw_json),
              std::string::npos);
    for (const std::string& secret : {pw, pw_json, pw_ascii, std::string("482913")})
      EXPECT_FALSE(log.contains(secret)) << log.text();
  }

  // The logout's failure, logged: the bearer token it carried, as a header and in JSON.
  svc.reset();
  svc.on("POST", kLogin, Answer::json(200, kLoginOk));
  ASSERT_EQ(call("cmd_login", login_args(svc.base_url())).value["success"], true);
  log.clear();
  svc.on("POST", kLogout, Answer::text(500, R"(Authorization: Bearer tok-1 {"token":"tok-1"})"));
  ASSERT_TRUE(call("cmd_logout").ok);
  EXPECT_TRUE(
      log.wait_for("WARN orvanta_client_lib::commands::auth: Remote logout failed (continuing local logout): "
                   R"(Logout failed (500 Internal Server Error): Authorization: Bearer *** {"token":"***"})"))
      << log.text();
  EXPECT_FALSE(log.contains("tok-1")) << log.text();

  // Each echo form of each secret in each exchange that carried it: the password of the sign-in
  // and of the code sending, the code of the verification, the token of the logout.
  const std::string rich = "s3\"cr\\et/ <ç>&'+ão😀";
  const std::string code = "482913";
  const std::string token = "kv/Tok+en/Ab1+Cd2/Ef3+Gh4/Ij5+Kl6/Mn7+Op8==";
  const std::string login_ok =
      nlohmann::json{{"access_token", token}, {"token_type", "bearer"}, {"user", nlohmann::json::parse(kUser)}}.dump();
  auto args_with = [&](const std::string& cmd, const std::string& secret) {
    nlohmann::json p = {{"email", "ana@example.com"}, {"api_url", svc.base_url()}};
    p[cmd == "cmd_mfa_verify" ? "code" : "password"] = secret;
    return nlohmann::json{{"payload", p}};
  };
  struct Place {
    std::string cmd, path, secret;
    Answer answer;
    std::string error;
  };
  // The command's error text; the request carried the secret, the log holds none of its forms
  // (a secret of a letter or three is in the log's own words).
  auto expect_error = [&](const Place& c) {
    SCOPED_TRACE(c.cmd + " " + c.answer.body);
    svc.reset();
    log.clear();
    svc.on("POST", c.path, c.answer);
    auto a = call(c.cmd, args_with(c.cmd, c.secret));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["error"], c.error);
    EXPECT_NE(svc.requests_to(c.path).at(0).body.find(nlohmann::json(c.secret).dump()), std::string::npos);
    if (c.secret.size() < 6) return;
    for (const std::string& copy : test::every_form_of({c.secret})) EXPECT_FALSE(log.contains(copy)) << log.text();
  };
  // The sign-in page's error shows the service's detail, or else the raw body.
  const std::string quoting = "Pw\"Á\\/<&>'-2024";
  for (const test::EchoForm& form : test::echo_forms()) {
    SCOPED_TRACE(form.name);
    for (const std::string& pw : {rich, quoting}) {
      expect_error({"cmd_login", kLogin, pw,
                    Answer::json(401, nlohmann::json{{"detail", "Senha " + form.of(pw) + " inválida"}}.dump()),
                    "Senha *** inválida"});
      expect_error({"cmd_login", kLogin, pw, Answer::text(502, R"({"password":")" + form.of(pw) + R"("})"),
                    R"(Login failed (502 Bad Gateway): {"password":"***"})"});
    }
    expect_error({"cmd_mfa_send", kSend, rich,
                  Answer::text(500, "password=" + form.of(rich) + "&email=ana%40example.com"),
                  "Login failed (500 Internal Server Error): password=***&email=ana%40example.com"});
    expect_error(
        {"cmd_mfa_verify", kVerify, code,
         Answer::json(422, nlohmann::json{{"detail", {{"message", "code " + form.of(code) + " refused"}}}}.dump()),
         "code *** refused"});

    svc.reset();
    svc.on("POST", kLogin, Answer::json(200, login_ok));
    ASSERT_EQ(call("cmd_login", login_args(svc.base_url())).value["success"], true);
    log.clear();
    svc.on("POST", kLogout, Answer::text(500, "Authorization: Bearer " + form.of(token)));
    ASSERT_TRUE(call("cmd_logout").ok);
    EXPECT_TRUE(
        log.wait_for("WARN orvanta_client_lib::commands::auth: Remote logout failed (continuing local logout): "
                     "Logout failed (500 Internal Server Error): Authorization: Bearer ***"))
        << log.text();
    EXPECT_EQ(svc.requests_to(kLogout).at(0).header("Authorization"), "Bearer " + token);
    for (const std::string& copy : test::every_form_of({token})) EXPECT_FALSE(log.contains(copy)) << log.text();
  }

  // Short secrets: the service's own words keep the secret's letters; an echo loses the secret
  // where it stands alone.
  const Place short_ones[] = {
      {"cmd_login", kLogin, "a", Answer::json(401, R"({"detail":"E-mail ou senha inválidos"})"),
       "E-mail ou senha inválidos"},
      {"cmd_login", kLogin, "a",
       Answer::text(502, R"({"email":"ana@example.com","password":"a"} E-mail ou senha inválidos)"),
       R"(Login failed (502 Bad Gateway): {"email":"ana@example.com","password":"***"} E-mail ou senha inválidos)"},
      {"cmd_login", kLogin, "ha1", Answer::json(401, R"({"detail":"Senha1 inválida: ha12 e xha1 não servem"})"),
       "Senha1 inválida: ha12 e xha1 não servem"},
      {"cmd_mfa_send", kSend, "ha1", Answer::text(500, "password=h%61%31&email=ana%40example.com Senha1"),
       "Login failed (500 Internal Server Error): password=***&email=ana%40example.com Senha1"},
      {"cmd_mfa_verify", kVerify, code, Answer::json(422, R"x({"detail":"Código 4829130 expirou (pedido 1482913)"})x"),
       "Código 4829130 expirou (pedido 1482913)"},
      {"cmd_mfa_verify", kVerify, code, Answer::text(500, R"(code=\u0034\u00382913 refused)"),
       "Login failed (500 Internal Server Error): code=*** refused"},
  };
  for (const Place& c : short_ones) expect_error(c);
}
