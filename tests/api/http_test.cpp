/*
 * Exercises the HTTP layer beneath the API: the connection pools of the two shared clients, the
 * loopback-only rule for plain HTTP, redirects, the body cap, cut connections, cancellation,
 * stopping the HTTP thread, multipart uploads streamed from open files, and TLS with a per-client
 * CA file. Requests go straight through shared_json_client and shared_upload_client and are
 * checked against what the fake service recorded, including each connection's remote port. The
 * stop tests spawn a coroutine whose frame holds a LetGo guard, which reveals when a pending
 * request has been let go of.
 */
#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fcntl.h>

#include <atomic>
#include <mutex>

#include "api/client.hpp"
#include "api/shared_clients.hpp"
#include "api_fixture.hpp"
#include "patience.hpp"
#include "test_certificate.hpp"

using namespace kv;
using kv::test::Answer;

namespace {

// Sets only the URL; the method keeps its default, which the fake service answers as GET.
http::Request get(const std::string& url) {
  http::Request r;
  r.url = url;
  return r;
}

}  // namespace

using HttpTest = kv::test::ApiTest;

// A shared remote port means a shared TCP connection: the three JSON sends reuse one, while the
// upload client opens its own.
TEST_F(HttpTest, ReusesConnectionsWithinAPoolAndKeepsThePoolsApart) {
  svc.on("GET", "/a", Answer::json(200, "{}"));
  auto json = api::shared_json_client(*app);
  auto upload = api::shared_upload_client(*app);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(json->send(get(base() + "/a"))));
  ASSERT_TRUE(run(upload->send(get(base() + "/a"))));
  auto seen = svc.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);
  EXPECT_NE(seen[3].remote_port, seen[0].remote_port);
}

// Plain HTTP is accepted to localhost and 127.0.0.1. It is refused to a public address, a public
// host name, loopback text used as a subdomain, a scheme other than http, and userinfo that hides
// a non-loopback host.
TEST_F(HttpTest, PlainHttpOnlyToLoopback) {
  auto json = api::shared_json_client(*app);
  svc.on("GET", "/a", Answer::json(200, "{}"));
  for (std::string url : {"http://localhost:" + std::to_string(svc.port()) + "/a", base() + "/a"}) {
    auto r = run(json->send(get(url)));
    ASSERT_TRUE(r) << url << ": " << r.error().chain();
    EXPECT_EQ(r->status, 200);
  }
  // Refused before anything is sent (192.0.2.1 would otherwise hang until the connect limit).
  for (const char* url : {"http://192.0.2.1:9/a", "http://kerbvane.app/a", "http://127.0.0.1.example.com/a",
                          "ftp://127.0.0.1/a", "http://127.0.0.1@192.0.2.1:9/a"}) {
    auto r = run(json->send(get(url)));
    ASSERT_FALSE(r) << url;
  }
  // Only the two allowed sends reached svc.
  EXPECT_EQ(svc.requests().size(), 2u);
}

// The 302 comes back as the answer and only one request is recorded, so the bearer token is never
// carried to the Location target.
TEST_F(HttpTest, RedirectsAreAnswersNotFollowed) {
  Answer moved = Answer::text(302, "");
  moved.headers.emplace_back("Location", base() + "/elsewhere");
  svc.on("GET", "/old", moved);
  http::Request r = get(base() + "/old");
  r.bearer_token = "tok";
  auto answer = run(api::shared_json_client(*app)->send(std::move(r)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(svc.requests().size(), 1u);
}

// A body over max_body_bytes does not fail send: the status is kept, body_error says why, and
// body_or_empty gives an empty string.
TEST_F(HttpTest, BodyCapAndDroppedConnections) {
  svc.on("GET", "/big", Answer::text(200, std::string(2048, 'x')));
  Answer before = Answer::json(200, "{}");
  before.drop = Answer::Drop::BeforeHead;
  svc.on("GET", "/gone", before);
  auto json = api::shared_json_client(*app);

  http::Request capped = get(base() + "/big");
  capped.max_body_bytes = 1024;
  auto big = run(json->send(std::move(capped)));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  ASSERT_TRUE(big->body_error);
  EXPECT_EQ(*big->body_error, "answer body larger than 1024 bytes");
  EXPECT_EQ(big->body_or_empty(), "");

  // A connection cut before the head fails the send itself.
  auto gone = run(json->send(get(base() + "/gone")));
  EXPECT_FALSE(gone);
  // The pool recovers from both.
  auto again = run(json->send(get(base() + "/big")));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body.size(), 2048u);
}

// A terminal cancellation emitted once the service has seen the request ends send at once with
// "request cancelled", without waiting out the 30 s delay.
TEST_F(HttpTest, CancellingRemovesTheTransferAtOnce) {
  svc.on("GET", "/slow", Answer::json(200, "{}").after(std::chrono::seconds(30)));
  auto json = api::shared_json_client(*app);
  asio::cancellation_signal signal;
  auto pending = asio::co_spawn(app->runtime().executor(), optional_of(json->send(get(base() + "/slow"))),
                                asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  ASSERT_TRUE(svc.wait_for_requests(1));
  signal.emit(asio::cancellation_type::terminal);
  auto r = *pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().outer(), "request cancelled");

  // A caller's own limit, written as a race with a timer, ends the request the same way.
  using namespace asio::experimental::awaitable_operators;
  auto raced = run([&]() -> rt::Task<size_t> {
    auto winner = co_await (optional_of(json->send(get(base() + "/slow"))) ||
                            rt::sleep_for(std::chrono::milliseconds(50)));
    // The || operator yields a variant; index 1 means the timer finished first and the send was
    // ended.
    co_return winner.index();
  }());
  EXPECT_EQ(raced, 1u);
}

namespace {
// A request on its way: the coroutine's frame holds `flag`, set once the frame is let go of.
struct LetGo {
  std::shared_ptr<std::atomic<bool>> flag;
  // Runs when the coroutine frame is destroyed, which is how the tests see that a pending request
  // was let go of.
  ~LetGo() { *flag = true; }
};
rt::Task<void> send_holding(std::shared_ptr<http::HttpClient> client, std::string url,
                            std::shared_ptr<std::atomic<bool>> flag) {
  LetGo held{std::move(flag)};
  (void)co_await client->send(get(url));
  // Reached only if send resumed its waiter, which these tests forbid.
  ADD_FAILURE() << "a dropped request resumed its waiter";
}
}  // namespace

// Resetting app must destroy the waiting frame before it returns, since flag is read at once
// without polling.
TEST_F(HttpTest, TheAppsEndStopsTheHttpThreadAndLetsGoOfRequestsOnTheirWay) {
  svc.on("GET", "/slow", Answer::json(200, "{}").after(std::chrono::seconds(30)));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(app->runtime().executor(), send_holding(api::shared_json_client(*app), base() + "/slow", flag),
                 asio::detached);
  ASSERT_TRUE(svc.wait_for_requests(1));
  // The waiter holds the client and so the engine: without the App's end the HTTP thread would
  // go on, and resume the waiter on the runtime that is gone once the answer comes.
  app.reset();
  EXPECT_TRUE(*flag);
}

// After the stop a request is dropped as one on its way: never sent, its waiter let go of and
// never told of a failure (an upload told so would count an attempt on a quit).
TEST_F(HttpTest, AStoppedHttpThreadDropsLaterRequestsToo) {
  svc.on("GET", "/slow", Answer::json(200, "{}").after(std::chrono::seconds(30)));
  auto json = api::shared_json_client(*app);
  auto on_its_way = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(app->runtime().executor(), send_holding(json, base() + "/slow", on_its_way), asio::detached);
  ASSERT_TRUE(svc.wait_for_requests(1));
  // Stops the HTTP thread through the shared clients' state while the app itself stays alive.
  app->state<api::SharedHttpClients>()->stop();
  // eventually polls, because the frame is released on another thread after stop returns.
  EXPECT_TRUE(test::eventually([&] { return on_its_way->load(); }));
  auto later = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(app->runtime().executor(), send_holding(json, base() + "/slow", later), asio::detached);
  EXPECT_TRUE(test::eventually([&] { return later->load(); }));
  // One request: the later send was dropped without being sent.
  EXPECT_EQ(svc.requests().size(), 1u);
}

// The service records each part, so the file part can be checked by name, filename, type, length
// and SHA-256.
TEST_F(HttpTest, StreamsAMultipartFormFromOpenFiles) {
  std::string content;
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) content += char('a' + i % 26);
  auto path = home.root() / "session.ibt";
  kv::test::write_file(path, content);
  svc.on("POST", "/upload", Answer::json(200, R"({"status":"success"})"));

  // declared is the length promised for the file part; it need not match the file, which the last
  // send uses.
  auto make_request = [&](uint64_t declared) {
    http::Request r;
    r.method = "POST";
    r.url = base() + "/upload";
    r.bearer_token = "tok";
    std::vector<http::MultipartPart> parts;
    parts.push_back({"source", std::nullopt, std::nullopt, std::string(api::CLIENT_SOURCE_TOKEN)});
    parts.push_back({"sim_id", std::nullopt, std::nullopt, std::string("iracing")});
    http::FileContent file{http::OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), declared};
    parts.push_back({"ibt", "session.ibt", "application/octet-stream", std::move(file)});
    r.multipart = std::move(parts);
    return r;
  };

  std::mutex m;
  uint64_t last_sent = 0, last_total = 0;
  int calls = 0;
  http::Request r = make_request(content.size());
  // The callback runs while the transfer is under way, so its counters are kept under the mutex
  // and read under it after send returns.
  r.on_upload_progress = [&](uint64_t sent, uint64_t total) {
    std::lock_guard lock(m);
    last_sent = sent, last_total = total, ++calls;
  };
  auto answer = run(api::shared_upload_client(*app)->send(std::move(r)));
  ASSERT_TRUE(answer) << answer.error().chain();
  EXPECT_EQ(answer->status, 200);

  auto seen = svc.requests_to("/upload");
  ASSERT_EQ(seen.size(), 1u);
  const auto& req = seen[0];
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  // A Content-Length and no chunked encoding mean the body size is worked out before sending, from
  // the part heads and the declared file length.
  EXPECT_EQ(req.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_FALSE(req.header("Transfer-Encoding"));
  ASSERT_TRUE(req.header("Content-Length"));
  ASSERT_EQ(req.parts.size(), 3u);
  EXPECT_EQ(req.parts[0].name, "source");
  EXPECT_EQ(req.parts[0].head, api::CLIENT_SOURCE_TOKEN);
  EXPECT_EQ(req.parts[1].name, "sim_id");
  EXPECT_EQ(req.parts[1].head, "iracing");
  EXPECT_EQ(req.parts[2].name, "ibt");
  EXPECT_EQ(req.parts[2].filename, "session.ibt");
  EXPECT_EQ(req.parts[2].content_type, "application/octet-stream");
  EXPECT_EQ(req.parts[2].length, content.size());
  EXPECT_EQ(req.parts[2].sha256, kv::test::sha256_hex(content));
  {
    std::lock_guard lock(m);
    EXPECT_GT(calls, 0);
    // The final progress call reports the whole body: total equals Content-Length and sent has
    // reached it.
    EXPECT_EQ(last_total, std::stoull(*req.header("Content-Length")));
    EXPECT_EQ(last_sent, last_total);
  }

  // A file shorter than its declared length fails the transfer instead of sending a lie.
  auto short_file = run(api::shared_upload_client(*app)->send(make_request(content.size() + 4096)));
  EXPECT_FALSE(short_file);
}

// The fake service serves TLS with a generated certificate. The shared client refuses the
// connection before any request is recorded, while a client created on its own engine with ca_file
// set to that certificate connects.
TEST_F(HttpTest, HttpsWithACertificateTrustedOnlyByThisClient) {
  auto cert = kv::test::make_test_certificate(home.root());
  kv::test::FakeServiceOptions tls;
  tls.cert_file = cert.cert_file.string();
  tls.key_file = cert.key_file.string();
  kv::test::FakeService secure(tls);
  secure.on("GET", "/api/client/v1/auth/me", Answer::json(200, "{}"));
  const std::string url = "https://localhost:" + std::to_string(secure.port()) + "/api/client/v1/auth/me";

  // The process-wide client checks certificates against the system's roots: refused.
  auto refused = run(api::shared_json_client(*app)->send(get(url)));
  EXPECT_FALSE(refused);
  EXPECT_TRUE(secure.requests().empty());

  // A separate engine and client, so the shared clients keep the options checked above.
  auto engine = http::HttpEngine::start();
  ASSERT_TRUE(engine);
  auto options = api::json_client_options();
  options.ca_file = cert.cert_file.string();
  auto trusting = http::HttpClient::create(*engine, options);
  ASSERT_TRUE(trusting);
  auto ok = run((*trusting)->send(get(url)));
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(secure.requests().size(), 1u);
}
