#pragma once
// An HTTP client: one connection pool with its time limits, on the shared HTTP thread. Safe for
// concurrent use; a request is awaited by the calling task and cancelled with it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "api/http_engine.hpp"
#include "api/http_request.hpp"
#include "runtime/runtime.hpp"
#include "support/result.hpp"

namespace kv::http {

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::seconds tcp_keepalive{60};
  // Idle connections the pool should keep. curl caps every pool of a multi handle alike (the
  // engine's cap, 4); the upload pool stays below its 2 because uploads run one at a time.
  long max_idle_connections = 4;
  // The limit of one whole request, from connecting to the end of the body; none: no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Extra trust roots in a PEM file, in place of the system's (tests with a local TLS server).
  std::optional<std::string> ca_file;
};

class HttpClient {
 public:
  static Result<std::shared_ptr<HttpClient>> create(std::shared_ptr<HttpEngine> engine, ClientOptions options);

  // Sends the request. An error means no answer head arrived (invalid URL, plain http to a
  // host other than loopback, name resolution, connection, TLS, time limit, cancellation).
  rt::Task<Result<Response>> send(Request request);

  const ClientOptions& options() const { return options_; }

 private:
  HttpClient(std::shared_ptr<HttpEngine> engine, CURLSH* pool, ClientOptions options)
      : engine_(std::move(engine)), pool_(pool), options_(std::move(options)) {}
  Result<std::shared_ptr<Transfer>> prepare(Request& request) const;

  std::shared_ptr<HttpEngine> engine_;
  CURLSH* pool_;  // owned by the engine
  ClientOptions options_;
};

}  // namespace kv::http
