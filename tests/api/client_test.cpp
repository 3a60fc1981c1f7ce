/*
 * Covers the API client's conventions and the plain calls built on them: normalizing and joining
 * base URLs, the options of the two shared HTTP clients, the choice of upload base, the health
 * check, account usage and coaching-pack downloads. Fixture tests queue answers on the fake
 * service, run the call, and compare results, error chains and recorded requests. The last test
 * loops over echo forms of a token to check that every text built from an answer shows it only as
 * ***.
 */
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "api/shared_clients.hpp"
#include "api_fixture.hpp"
#include "echo_forms.hpp"
#include "state/app_settings.hpp"

using namespace kv;
using namespace kv::api;
using kv::test::Answer;

// normalize_base_url removes only the slashes at the very end, so "///" becomes empty. It trims no
// spaces, so a base ending in a space keeps its slash. join_url drops the base's trailing slash
// before adding the path.
TEST(ApiConventions, NormalizeAndJoin) {
  EXPECT_EQ(normalize_base_url("https://kerbvane.app/"), "https://kerbvane.app");
  EXPECT_EQ(normalize_base_url("http://localhost:8000///"), "http://localhost:8000");
  EXPECT_EQ(normalize_base_url("///"), "");
  EXPECT_EQ(normalize_base_url(" https://x/ "), " https://x/ ");
  EXPECT_EQ(join_url("https://kerbvane.app/", "/api/client/v1/health"), "https://kerbvane.app/api/client/v1/health");
  EXPECT_EQ(std::string("https://") + std::string(SERVICE_APEX_HOST), DEFAULT_API_BASE_URL);
  EXPECT_EQ(HEALTH_CHECK_TIMEOUT, std::chrono::seconds(4));
}

// The JSON pool keeps 4 idle connections and has a 120 s total limit. The upload pool keeps 2 and
// has no total limit, so only its connect time is bounded. Neither pool sets a CA file.
TEST(ApiConventions, ClientPoolsAndTimeLimits) {
  auto json = json_client_options();
  EXPECT_EQ(json.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(json.tcp_keepalive, std::chrono::seconds(60));
  EXPECT_EQ(json.max_idle_connections, 4);
  EXPECT_EQ(json.total_timeout, std::chrono::milliseconds(120000));
  auto upload = upload_client_options();
  EXPECT_EQ(upload.connect_timeout, std::chrono::seconds(30));
  EXPECT_EQ(upload.max_idle_connections, 2);
  EXPECT_FALSE(upload.total_timeout);
  EXPECT_FALSE(json.ca_file || upload.ca_file);
}

using ApiClientTest = kv::test::ApiTest;

// Only the service's own apex host maps uploads to the fixed https upload host. It matches in any
// letter case, with or without www, a port, a path or plain http. Any other host, including
// look-alike names, subdomains such as staging and IP addresses, uploads to its own normalized
// base.
TEST_F(ApiClientTest, UploadBaseForTheServiceHostsOnly) {
  struct Case {
    const char* base;
    const char* base_url;
    const char* upload_base_url;
  } cases[] = {
      {"https://kerbvane.app/", "https://kerbvane.app", "https://upload.kerbvane.app"},
      {"https://WWW.KERBVANE.APP:8443/v2/", "https://WWW.KERBVANE.APP:8443/v2", "https://upload.kerbvane.app"},
      {"http://kerbvane.app", "http://kerbvane.app", "https://upload.kerbvane.app"},
      {"http://localhost:8000///", "http://localhost:8000", "http://localhost:8000"},
      {"not a url/", "not a url", "not a url"},
      {"https://staging.kerbvane.app", "https://staging.kerbvane.app", "https://staging.kerbvane.app"},
      {"https://evilkerbvane.app", "https://evilkerbvane.app", "https://evilkerbvane.app"},
      {"https://kerbvane.app.example.com", "https://kerbvane.app.example.com", "https://kerbvane.app.example.com"},
      {"https://127.0.0.1", "https://127.0.0.1", "https://127.0.0.1"},
  };
  for (const auto& c : cases) {
    ApiClient client = new_api_client(*app, c.base, "tok");
    EXPECT_EQ(client.base_url, c.base_url) << c.base;
    EXPECT_EQ(client.upload_base_url, c.upload_base_url) << c.base;
    EXPECT_EQ(client.token, "tok");
  }
  // Handles to the same two process-wide clients, one of each.
  ApiClient a = new_api_client(*app, "x", "1"), b = new_api_client(*app, "y", "2");
  // Equal handles for different bases and tokens show the clients are shared; the JSON and upload
  // clients are still two separate objects.
  EXPECT_EQ(a.json_client, b.json_client);
  EXPECT_EQ(a.upload_client, b.upload_client);
  EXPECT_NE(a.json_client, a.upload_client);
}

// Three answers are taken in turn: a healthy one, a 503 that yields false rather than an error,
// and one delayed by the test's patience.
TEST_F(ApiClientTest, HealthCheck) {
  const std::string path = "/api/client/v1/health";
  svc.push("GET", path, Answer::json(200, "{}"));
  svc.push("GET", path, Answer::text(503, "down"));
  svc.push("GET", path, Answer::json(200, "{}").after(kv::test::kPatience));
  // Answers that come at once are waited for as long as the test waits for anything.
  EXPECT_EQ(run(check_health(*app, base() + "/", kv::test::kPatience)).value(), true);
  EXPECT_EQ(run(check_health(*app, base(), kv::test::kPatience)).value(), false);
  // A service slower than the limit (it answers only after the test's patience): not connected,
  // through the error.
  auto slow = run(check_health(*app, base(), std::chrono::milliseconds(150)));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().outer(), "Health check failed");
  // Two parts: "Health check failed" and the cause beneath it.
  EXPECT_EQ(slow.error().parts().size(), 2u);

  // A closed port is an error, not false.
  auto down = run(check_health(*app, kv::test::kClosedBase));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().outer(), "Health check failed");

  // Three requests, since the closed base never reaches svc. The health check sends the
  // client-source header but no token.
  auto seen = svc.requests_to(path);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("X-Client-Source"), std::string(CLIENT_SOURCE_TOKEN));
  EXPECT_FALSE(seen[0].header("Authorization"));
}

// An empty object reads as zero bytes, no limit and both flags false, so every field is optional.
// A null storage_bytes is rejected just like non-JSON.
TEST_F(ApiClientTest, AccountUsage) {
  const std::string path = "/api/client/v1/account/usage";
  ApiClient client = new_api_client(*app, base(), "tok-123");
  svc.push("GET", path, Answer::json(200, "{}"));
  svc.push("GET", path,
           Answer::json(200, R"({"storage_bytes":7,"storage_limit_bytes":9,"storage_quota_exhausted":true})"));
  svc.push("GET", path, Answer::text(500, "x\xff"));
  svc.push("GET", path, Answer::json(200, R"({"storage_bytes":null})"));
  svc.push("GET", path, Answer::json(200, "not json"));

  auto empty = run(get_account_usage(client));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (AccountUsageResponse{0, std::nullopt, false, false}));
  auto full = run(get_account_usage(client));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (AccountUsageResponse{7, 9, true, false}));
  auto failed = run(get_account_usage(client));
  ASSERT_FALSE(failed);
  // The invalid byte in the error body comes out as the UTF-8 replacement character, as in login
  // errors.
  EXPECT_EQ(failed.error().chain(), "Account usage HTTP 500 Internal Server Error: x\xEF\xBF\xBD");
  for (int i = 0; i < 2; ++i) {
    auto bad = run(get_account_usage(client));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().outer(), "Failed to parse account usage response");
  }
  auto down = run(get_account_usage(new_api_client(*app, kv::test::kClosedBase, "t")));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().outer(), "Account usage request failed");

  auto seen = svc.requests_to(path);
  // All five pushed answers were consumed; the closed base adds no request.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[0].header("X-Client-Source"), std::string(CLIENT_SOURCE_TOKEN));
}

// The same body must come back whether it arrives gzipped or plain. The size cap applies to the
// decoded body, so "huge" fails while being read even though it is small on the wire. A body cut
// mid-way fails with the same outer text.
TEST_F(ApiClientTest, CoachingPack) {
  ApiClient client = new_api_client(*app, base(), "tok");
  const std::string pack = R"({"schema":"orvanta.coaching_pack.v1","track_id":"spa"})";
  Answer gz = Answer::json(200, pack);
  gz.gzip = true;
  svc.on("GET", "/api/client/v1/coaching-pack/spa", gz);
  svc.on("GET", "/api/client/v1/coaching-pack/plain", Answer::json(200, pack));
  svc.on("GET", "/api/client/v1/coaching-pack/nowhere", Answer::json(404, R"({"detail":"Not found"})"));
  // One byte over COACHING_PACK_MAX_BYTES, the smallest size that must be refused.
  Answer huge = Answer::json(200, std::string(COACHING_PACK_MAX_BYTES + 1, 'a'));
  huge.gzip = true;  // small on the wire, too large once decoded
  svc.on("GET", "/api/client/v1/coaching-pack/huge", huge);
  Answer cut = Answer::json(200, pack);
  cut.drop = Answer::Drop::MidBody;
  svc.on("GET", "/api/client/v1/coaching-pack/cut", cut);

  EXPECT_EQ(run(get_coaching_pack(client, "spa")).value(), pack);
  EXPECT_EQ(run(get_coaching_pack(client, "plain")).value(), pack);
  auto missing = run(get_coaching_pack(client, "nowhere"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), R"(Coaching pack HTTP 404 Not Found: {"detail":"Not found"})");
  for (const char* track : {"huge", "cut"}) {
    auto r = run(get_coaching_pack(client, track));
    ASSERT_FALSE(r) << track;
    EXPECT_EQ(r.error().outer(), "Failed to read coaching pack body") << track;
  }
  auto down = run(get_coaching_pack(new_api_client(*app, kv::test::kClosedBase, "t"), "spa"));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().outer(), "Coaching pack request failed");

  auto seen = svc.requests_to("/api/client/v1/coaching-pack/spa");
  // One request: the standing answer for "spa" was fetched once in this test, and it shows gzip
  // was asked for.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(seen[0].header("X-Client-Source"), std::string(CLIENT_SOURCE_TOKEN));
}

// The usage read and the pack download carry the token: every text made from their answers loses
// it, whatever form the echo gives it: the failure texts, a reader's error quoting what it read,
// and a pack answered with an echo in its place (it is cached on disk and read).
TEST_F(ApiClientTest, UsageAndPackTextsLoseTheTokenInEveryEchoForm) {
  const std::string token = "kv/Tok+en/Ab1+Cd2/Ef3+Gh4/Ij5+Kl6/Mn7+Op8==";
  ApiClient client = new_api_client(*app, base(), token);
  const std::string usage = "/api/client/v1/account/usage";
  const std::string pack = "/api/client/v1/coaching-pack/spa";
  for (const kv::test::EchoForm& form : kv::test::echo_forms()) {
    SCOPED_TRACE(form.name);
    // The bearer header as this form renders it; every answer echoes it back.
    const std::string sent = "Bearer " + form.of(token);
    // Clears recorded requests and queued answers so that each form starts afresh.
    svc.reset();
    svc.push("GET", usage, Answer::text(502, "echo: " + sent));
    // A JSON string with a control byte: the parse error quotes what it read, showing the byte as
    // <U+0001> and the token already masked.
    svc.push("GET", usage, Answer::json(200, "\"" + sent + "\x01\""));
    svc.push("GET", pack, Answer::text(500, "echo: " + sent));
    svc.push("GET", pack, Answer::text(200, "echo: " + sent + " fim"));

    std::vector<std::string> texts;
    auto failed = run(get_account_usage(client));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain(), "Account usage HTTP 502 Bad Gateway: echo: Bearer ***");
    texts.push_back(failed.error().chain());
    auto unreadable = run(get_account_usage(client));
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().outer(), "Failed to parse account usage response");
    EXPECT_NE(unreadable.error().chain().find("\"Bearer ***<U+0001>"), std::string::npos) << unreadable.error().chain();
    texts.push_back(unreadable.error().chain());
    auto refused = run(get_coaching_pack(client, "spa"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "Coaching pack HTTP 500 Internal Server Error: echo: Bearer ***");
    texts.push_back(refused.error().chain());
    auto echoed = run(get_coaching_pack(client, "spa"));
    ASSERT_TRUE(echoed);
    // A 200 pack answer is returned as its body, and even there the echoed token is masked.
    EXPECT_EQ(*echoed, "echo: Bearer *** fim");

    // The request itself still carries the full token; masking applies only to texts built from
    // answers.
    EXPECT_EQ(svc.requests_to(usage).at(0).header("Authorization"), "Bearer " + token);
    // No rendering of the token produced by every_form_of may appear in any failure text collected
    // above.
    for (const std::string& copy : kv::test::every_form_of({token}))
      for (const std::string& text : texts) EXPECT_EQ(text.find(copy), std::string::npos) << text;
  }
}
