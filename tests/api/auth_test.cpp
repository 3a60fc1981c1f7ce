/*
 * Checks the sign-in, code-sending, code-verification, session-check and logout calls against the
 * fake service that the ApiTest fixture runs. Each test queues answers on svc, runs the call
 * through run, and then compares the result or error with what svc recorded. on gives a standing
 * answer for a path, and push gives answers that are taken in turn. The tables pair each answer
 * with the exact outer error text the call must produce, which fixes how status, body shape and
 * cut connections map to results. One test captures debug logging on stdout to check what may and
 * may not be logged.
 */
#include <gtest/gtest.h>

#include "api/auth.hpp"
#include "api_fixture.hpp"
#include "support/log.hpp"

using namespace kv;
using namespace kv::api;
using kv::test::Answer;

namespace {
// Recorded targets are compared to these paths verbatim, so a base with a trailing slash must
// still produce exactly these targets.
const std::string kLogin = "/api/client/v1/auth/login";
const std::string kSend = "/api/client/v1/auth/mfa/send";
const std::string kVerify = "/api/client/v1/auth/mfa/verify";
const std::string kMe = "/api/client/v1/auth/me";
const std::string kLogout = "/api/client/v1/auth/logout";
// The user every success case checks: id 7, that email and no username field, which must come out
// unset.
const std::string kUser = R"({"id":7,"email":"ana@example.com","name":"Ana"})";
// A full token answer: CodeVerification reads access_token tok-1 and expires_in 3600 from it, and
// the logging test requires that tok-1 never reaches the log.
const std::string kLoginOk = R"({"access_token":"tok-1","token_type":"bearer","user":)" + kUser +
                             R"(,"expires_in":3600})";

// Takes the answer by value, so a shared answer is left untouched, and returns the copy with its
// drop mode set.
Answer dropped(Answer a, Answer::Drop how) {
  a.drop = how;
  return a;
}
}  // namespace

using AuthTest = kv::test::ApiTest;

// Login gets base() + "/" and verify gets plain base(), and both must reach the exact paths, so
// the join must not double the slash. The password holds a quote, so the body must be
// JSON-escaped. The header list is compared whole, so any extra header fails the test.
TEST_F(AuthTest, SignInSendsExactlyEmailAndPassword) {
  svc.on("POST", kLogin, Answer::json(200, kLoginOk));
  svc.on("POST", kVerify, Answer::json(200, kLoginOk));
  ASSERT_TRUE(run(api_login(*app, base() + "/", "ana@example.com", "pa\"ss")));
  ASSERT_TRUE(run(api_mfa_verify(*app, base(), "ana@example.com", "123456")));

  auto seen = svc.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, kLogin);
  EXPECT_EQ(seen[0].body, R"({"email":"ana@example.com","password":"pa\"ss"})");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Accept", "*/*"},
      {"Content-Length", std::to_string(seen[0].body.size())},
      {"Content-Type", "application/json"},
      {"Host", "127.0.0.1:" + std::to_string(svc.port())},
      {"X-Client-Source", std::string(CLIENT_SOURCE_TOKEN)},
  };
  EXPECT_EQ(seen[0].headers, expected);
  EXPECT_EQ(seen[1].target, kVerify);
  EXPECT_EQ(seen[1].body, R"({"email":"ana@example.com","code":"123456"})");
  // The verify call is made without a bearer token, since none exists before the code is checked.
  EXPECT_FALSE(seen[1].header("Authorization"));
}

// Each answer is tried on both the login path and the code-sending path, so both calls must read
// answers the same way. A 2xx case with an empty error must succeed, and every other case must
// fail with exactly that outer text.
TEST_F(AuthTest, EveryAnswerOfSignInAndCodeSending) {
  // The table fixes the error wording. A string detail is used as is. An object detail uses its
  // string message, or the fixed email-confirmation text when email_verification_required is true
  // and message is missing or not a string. Anything else becomes "Login failed (status reason):
  // body", e.g. 499 gives "499 <unknown status code>". A 401 cut mid-body quotes an empty body,
  // and a drop before the head counts as a connect failure.
  struct Case {
    Answer answer;
    std::string error;  // empty: success
    // When set, the success must be an MfaRequiredResponse carrying the masked email and dev
    // fields, not a LoginResponse. A string "true" for mfa_required still yields a LoginResponse.
    bool mfa = false;
  } cases[] = {
      {Answer::json(200, kLoginOk), ""},
      {Answer::json(200, R"({"access_token":"t","token_type":"bearer","user":)" + kUser + "}"), ""},
      {Answer::json(200, R"({"mfa_required":"true","access_token":"t","token_type":"b","user":)" + kUser + "}"), ""},
      {Answer::json(
           200,
           R"({"ok":true,"mfa_required":true,"email":"a***@example.com","dev_code":"123456","dev_hint":"dev mode"})"),
       "", true},
      {Answer::json(200, R"({"access_token":"t","token_type":"bearer","user":null})"),
       "Failed to parse login response"},
      {Answer::json(200, R"({"mfa_required":true,"email":"a@b.c"})"), "Failed to parse MFA response"},
      {Answer::json(200, R"({"mfa_required":false,"email":"a@b.c"})"), "Failed to parse login response"},
      {Answer::json(200, ""), "Failed to parse login response"},
      {Answer::text(200, "<html>"), "Failed to parse login response"},
      {Answer::json(200, "[1]"), "Failed to parse login response"},
      {dropped(Answer::json(200, kLoginOk), Answer::Drop::MidBody), "Failed to parse login response"},
      {Answer::json(401, R"({"detail":"Credenciais inválidas"})"), "Credenciais inválidas"},
      {Answer::json(401, R"({"detail":""})"), ""},
      {Answer::json(403, R"({"detail":{"email_verification_required":true}})"),
       "Confirma o teu email antes de entrar."},
      {Answer::json(403, R"({"detail":{"email_verification_required":true,"message":"Verifica"}})"), "Verifica"},
      {Answer::json(403, R"({"detail":{"email_verification_required":true,"message":5}})"),
       "Confirma o teu email antes de entrar."},
      {Answer::json(400, R"({"detail":{"email_verification_required":false,"message":"m"}})"), "m"},
      {Answer::json(400, R"({"detail":{"message":"m2"}})"), "m2"},
      {Answer::json(400, R"({"detail":{}})"), R"(Login failed (400 Bad Request): {"detail":{}})"},
      {Answer::json(400, R"({"detail":5})"), R"(Login failed (400 Bad Request): {"detail":5})"},
      {Answer::text(500, "oops"), "Login failed (500 Internal Server Error): oops"},
      {Answer::text(401, ""), "Login failed (401 Unauthorized): "},
      {Answer::text(499, "x"), "Login failed (499 <unknown status code>): x"},
      {dropped(Answer::text(401, "long body"), Answer::Drop::MidBody), "Login failed (401 Unauthorized): "},
      {dropped(Answer::json(200, kLoginOk), Answer::Drop::BeforeHead), "Failed to connect to Kerbvane API"},
  };
  for (const auto& c : cases) {
    // The answer is pushed once per path, so each run consumes exactly the answer queued for it.
    for (const std::string& path : {kLogin, kSend}) {
      svc.push("POST", path, c.answer);
      auto r = path == kLogin ? run(api_login(*app, base(), "ana@example.com", "pw"))
                              : run(api_mfa_send(*app, base(), "ana@example.com", "pw"));
      std::string label = path + " " + std::to_string(c.answer.status) + " " + c.answer.body;
      // The status test matters: the 401 case with an empty detail has an empty expected error,
      // yet it must fail with an empty outer text, so it belongs in the failure branch.
      if (c.answer.status / 100 == 2 && c.error.empty()) {
        ASSERT_TRUE(r) << label << ": " << r.error().chain();
        if (c.mfa) {
          ASSERT_TRUE(std::holds_alternative<MfaRequiredResponse>(*r)) << label;
          auto& m = std::get<MfaRequiredResponse>(*r);
          EXPECT_EQ(m.email, "a***@example.com");
          EXPECT_EQ(m.dev_code, "123456");
          EXPECT_EQ(m.dev_hint, "dev mode");
        } else {
          ASSERT_TRUE(std::holds_alternative<LoginResponse>(*r)) << label;
          auto& l = std::get<LoginResponse>(*r);
          EXPECT_EQ(l.user.id, 7);
          EXPECT_EQ(l.user.email, "ana@example.com");
          // kUser has no username, so the optional stays empty.
          EXPECT_FALSE(l.user.username);
        }
      } else {
        ASSERT_FALSE(r) << label;
        // outer() is the top text of the error chain; causes beneath it are not compared here.
        EXPECT_EQ(r.error().outer(), c.error) << label;
      }
    }
  }
}

// Every base fails before anything reaches svc: a closed port, an empty base, text that is not a
// URL, and plain HTTP to a host that is not loopback, which the client refuses before sending.
TEST_F(AuthTest, SignInWithoutAServiceFailsToConnect) {
  for (std::string b : {std::string(kv::test::kClosedBase), std::string(), std::string("not a url"),
                        std::string("http://192.0.2.1:9")}) {
    auto r = run(api_login(*app, b, "a@b.c", "pw"));
    ASSERT_FALSE(r) << b;
    EXPECT_EQ(r.error().outer(), "Failed to connect to Kerbvane API") << b;
    // Two parts: the connect text on top and the transport's error beneath it.
    EXPECT_EQ(r.error().parts().size(), 2u) << b;  // the transport error as its cause
  }
  EXPECT_TRUE(svc.requests().empty());
}

// Verification accepts only a token answer. An MFA-shaped or empty 200 fails to parse, and error
// answers use the login wording, including the "Login failed" prefix for a 502.
TEST_F(AuthTest, CodeVerification) {
  struct Case {
    Answer answer;
    std::string error;
  } cases[] = {
      {Answer::json(200, kLoginOk), ""},
      {Answer::json(200, R"({"ok":true,"mfa_required":true,"email":"a@b.c"})"), "Failed to parse MFA verify response"},
      {Answer::json(200, ""), "Failed to parse MFA verify response"},
      {Answer::json(400, R"({"detail":"Código inválido"})"), "Código inválido"},
      {Answer::text(502, "gw"), "Login failed (502 Bad Gateway): gw"},
  };
  for (const auto& c : cases) {
    svc.push("POST", kVerify, c.answer);
    auto r = run(api_mfa_verify(*app, base(), "ana@example.com", "654321"));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(r->access_token, "tok-1");
      EXPECT_EQ(r->expires_in, 3600);
    } else {
      ASSERT_FALSE(r) << c.answer.body;
      EXPECT_EQ(r.error().outer(), c.error);
    }
  }
  // A closed base gives the same connect-failure text as sign-in.
  auto down = run(api_mfa_verify(*app, kv::test::kClosedBase, "a@b.c", "1"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().outer(), "Failed to connect to Kerbvane API");
}

// api_me returns a user result and a refused flag. refused is set only when the service itself
// rejected the session: 401, 403, or a 200 that lacks a user or says not authenticated. Other
// statuses, a redirect included, give the same outer text with the status line beneath and leave
// refused false, which keeps a bad session apart from a failing service.
TEST_F(AuthTest, SessionCheck) {
  const std::string me_ok = R"({"authenticated":true,"user":)" + kUser + "}";
  // The 302 is returned rather than followed, and it must not count as a refusal.
  Answer redirect = Answer::text(302, "");
  redirect.headers.emplace_back("Location", "http://portal.example/login");
  // An HTML page answered with 200 must fail parsing rather than pass as a session.
  Answer portal = Answer::text(200, "<html><body>Sign in to the Wi-Fi</body></html>");
  portal.content_type = "text/html";
  // error: the outer text (empty: success); refused: the service itself refused the session;
  // cause: the text beneath, when the case names one.
  struct Case {
    Answer answer;
    std::string error;
    bool refused = false;
    std::string cause = {};
  } cases[] = {
      {Answer::json(200, me_ok), ""},
      {Answer::json(200,
                    R"({"authenticated":true,"user":)" + kUser + R"(,"permissions":{"upload":true,"analysis":false}})"),
       ""},
      {Answer::json(401, R"({"detail":"expired"})"), "Session invalid or expired", true},
      {Answer::json(403, R"({"detail":"revoked"})"), "Session invalid or expired", true},
      {Answer::json(200, R"({"authenticated":true})"), "Session response missing user", true},
      {Answer::json(200, R"({"authenticated":true,"user":null})"), "Session response missing user", true},
      {Answer::json(200, R"({"authenticated":false,"user":)" + kUser + "}"), "Session not authenticated", true},
      {Answer::json(500, R"({"detail":"expired"})"), "Session invalid or expired", false, "500 Internal Server Error"},
      {Answer::text(503, "down"), "Session invalid or expired", false, "503 Service Unavailable"},
      {Answer::json(404, "{}"), "Session invalid or expired", false, "404 Not Found"},
      {redirect, "Session invalid or expired", false, "302 Found"},
      {Answer::json(200, R"({"user":)" + kUser + "}"), "Failed to parse session response"},
      {Answer::json(200, R"({"authenticated":true,"user":)" + kUser + R"(,"permissions":{"upload":true}})"),
       "Failed to parse session response"},
      {Answer::json(200, "nope"), "Failed to parse session response"},
      {portal, "Failed to parse session response"},
      {dropped(Answer::json(200, me_ok), Answer::Drop::MidBody), "Failed to parse session response"},
      {dropped(Answer::json(200, me_ok), Answer::Drop::BeforeHead), "Failed to validate session"},
  };
  // One client, with a trailing-slash base and token tok-me, serves every case. The table shows a
  // permissions object must carry both upload and analysis: one with only upload fails to parse.
  ApiClient client = new_api_client(*app, base() + "/", "tok-me");
  for (const auto& c : cases) {
    svc.push("GET", kMe, c.answer);
    auto r = run(api_me(client));
    // refused is compared in every case, successes included, where it must be false.
    EXPECT_EQ(r.refused, c.refused) << c.answer.status << " " << c.answer.body;
    if (c.error.empty()) {
      ASSERT_TRUE(r.user) << r.user.error().chain();
      EXPECT_EQ(r.user->id, 7);
      EXPECT_EQ(r.user->name, "Ana");
    } else {
      ASSERT_FALSE(r.user) << c.answer.body;
      const auto& parts = r.user.error().parts();
      EXPECT_EQ(parts.at(0), c.error) << c.answer.body;
      if (c.refused) {
        // A refusal carries no cause beneath its text.
        EXPECT_EQ(parts.size(), 1u) << r.user.error().chain();
      }
      if (!c.cause.empty()) {
        // chain() joins the parts with ": ", e.g. "Session invalid or expired: 503 Service
        // Unavailable".
        EXPECT_EQ(r.user.error().chain(), c.error + ": " + c.cause);
      }
    }
  }
  auto seen = svc.requests_to(kMe);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-me");
  EXPECT_EQ(seen[0].header("X-Client-Source"), std::string(CLIENT_SOURCE_TOKEN));
  // A transport failure is not a refusal: refused stays false and the transport error is kept
  // beneath the outer text.
  auto down = run(api_me(new_api_client(*app, kv::test::kClosedBase, "t")));
  ASSERT_FALSE(down.user);
  EXPECT_FALSE(down.refused);
  EXPECT_EQ(down.user.error().outer(), "Failed to validate session");
  EXPECT_GT(down.user.error().parts().size(), 1u) << "the transport's error is kept beneath";
}

// The pushed answers are consumed in order: a 204 with no body and a 200 both succeed, and the 500
// fails with a one-part chain quoting status and body.
TEST_F(AuthTest, Logout) {
  ApiClient client = new_api_client(*app, base(), "tok-out");
  svc.push("POST", kLogout, Answer::json(204, ""));
  svc.push("POST", kLogout, Answer::json(200, R"({"ok":true})"));
  svc.push("POST", kLogout, Answer::text(500, "x"));
  EXPECT_TRUE(run(api_logout(client)));
  EXPECT_TRUE(run(api_logout(client)));
  auto failed = run(api_logout(client));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "Logout failed (500 Internal Server Error): x");
  auto down = run(api_logout(new_api_client(*app, kv::test::kClosedBase, "t")));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().outer(), "Failed to call logout endpoint");

  // Three requests: the closed-base call never reaches svc.
  auto seen = svc.requests_to(kLogout);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-out");
  // Logout sends no body, so there is no Content-Type, and Content-Length is either absent or 0.
  EXPECT_FALSE(seen[0].header("Content-Type"));
  EXPECT_EQ(seen[0].header("Content-Length").value_or("0"), "0");
  EXPECT_EQ(seen[0].body, "");
}

// Debug logging is installed while stdout is captured, then flushed before the capture ends. The
// expected lines show that the URL and email may be logged, but the password, code, bearer token
// and returned access token must not be.
TEST_F(AuthTest, NoPasswordCodeOrTokenIsLogged) {
  auto filter = log::Filter::parse_strict("debug");
  ASSERT_TRUE(filter);
  log::install(*filter, false);
  svc.on("POST", kLogin, Answer::json(200, kLoginOk));
  svc.on("POST", kVerify, Answer::json(200, kLoginOk));
  svc.on("GET", kMe, Answer::json(200, R"({"authenticated":true,"user":)" + kUser + "}"));
  testing::internal::CaptureStdout();
  // The calls are chained with &&, so the first failure skips the rest. ok is asserted only after
  // logging is turned off, so a failed assert cannot leave debug logging on for later tests.
  bool ok = run(api_login(*app, base(), "ana@example.com", "hunter2-secret")).has_value() &&
            run(api_mfa_verify(*app, base(), "ana@example.com", "918273")).has_value() &&
            run(api_me(new_api_client(*app, base(), "tok-secret-xyz"))).user.has_value();
  log::flush();
  std::string out = testing::internal::GetCapturedStdout();
  log::install(*log::Filter::parse_strict("off"), false);
  ASSERT_TRUE(ok);
  EXPECT_NE(out.find("Attempting client login to: " + base() + kLogin), std::string::npos) << out;
  EXPECT_NE(out.find("Login successful for: ana@example.com"), std::string::npos) << out;
  EXPECT_NE(out.find("MFA verified for: ana@example.com"), std::string::npos) << out;
  // tok-1 comes from the answer, not from the caller, so tokens received must be kept out of the
  // log as well.
  for (const char* secret : {"hunter2-secret", "918273", "tok-secret-xyz", "tok-1"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

// When a body gives no usable detail, login_error_message quotes it raw after the status line:
// non-JSON, an object without detail, a bare string, or a null detail. An invalid byte comes out
// as the UTF-8 replacement character.
TEST(LoginErrorMessage, FallbackKeepsTheRawBody) {
  EXPECT_EQ(login_error_message(422, "not json"), "Login failed (422 Unprocessable Entity): not json");
  EXPECT_EQ(login_error_message(400, R"({"other":1})"), R"(Login failed (400 Bad Request): {"other":1})");
  EXPECT_EQ(login_error_message(400, R"("detail")"), R"(Login failed (400 Bad Request): "detail")");
  EXPECT_EQ(login_error_message(400, R"({"detail":null})"), R"(Login failed (400 Bad Request): {"detail":null})");
  EXPECT_EQ(login_error_message(401, "\xff"), "Login failed (401 Unauthorized): \xEF\xBF\xBD");
}
