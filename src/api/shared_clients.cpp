#include "api/shared_clients.hpp"

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace kv::api {
namespace {
constexpr const char* kJsonFailure = "Failed to build shared JSON HTTP client";
constexpr const char* kUploadFailure = "Failed to build shared upload HTTP client";

SharedHttpClients& registry(shell::App& app) {
  if (auto s = app.state<SharedHttpClients>()) return *s;
  // Two first callers may both get here; manage() keeps the first, and nothing was built yet.
  auto fresh = std::make_shared<SharedHttpClients>();
  if (app.manage(fresh)) {
    // A request on its way holds its waiter, which holds the client and so the engine: only the
    // App's end stops the HTTP thread before the runtime the waiters resume on goes.
    app.add_end_hook([weak = std::weak_ptr<SharedHttpClients>(fresh)] {
      if (auto s = weak.lock()) s->stop();
    });
  }
  return *app.state<SharedHttpClients>();
}
}  // namespace

http::ClientOptions json_client_options() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(30);
  o.tcp_keepalive = std::chrono::seconds(60);
  o.max_idle_connections = 4;
  o.total_timeout = std::chrono::seconds(120);
  return o;
}

http::ClientOptions upload_client_options() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(30);
  o.tcp_keepalive = std::chrono::seconds(60);
  o.max_idle_connections = 2;
  o.total_timeout = std::nullopt;  // the caller bounds the whole upload
  return o;
}

std::shared_ptr<http::HttpEngine> SharedHttpClients::engine_locked(const char* failure_text) {
  if (!engine_) {
    auto e = http::HttpEngine::start();
    if (!e) rt::die(failure_text);
    engine_ = *e;
  }
  return engine_;
}

std::shared_ptr<http::HttpClient> SharedHttpClients::json() {
  std::lock_guard lock(mutex_);
  if (!json_) {
    auto c = http::HttpClient::create(engine_locked(kJsonFailure), json_client_options());
    if (!c) rt::die(kJsonFailure);
    json_ = *c;
  }
  return json_;
}

std::shared_ptr<http::HttpClient> SharedHttpClients::upload() {
  std::lock_guard lock(mutex_);
  if (!upload_) {
    auto c = http::HttpClient::create(engine_locked(kUploadFailure), upload_client_options());
    if (!c) rt::die(kUploadFailure);
    upload_ = *c;
  }
  return upload_;
}

void SharedHttpClients::stop() {
  std::shared_ptr<http::HttpEngine> engine;
  {
    std::lock_guard lock(mutex_);
    engine = engine_;
  }
  if (engine) engine->stop();
}

std::shared_ptr<http::HttpClient> shared_json_client(shell::App& app) { return registry(app).json(); }
std::shared_ptr<http::HttpClient> shared_upload_client(shell::App& app) { return registry(app).upload(); }

}  // namespace kv::api
