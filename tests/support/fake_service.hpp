#pragma once
// A scriptable HTTP service on 127.0.0.1 standing in for the coaching service in tests.
//
//   kv::test::FakeService svc;                       // listens on a random port
//   svc.on("GET", "/api/client/v1/health", Answer::json(200, "{}"));       // every time
//   svc.push("POST", "/api/client/v1/auth/login", Answer::text(500, "oops")); // once, first
//   ... point the client at svc.base_url() ...
//   auto seen = svc.requests();                       // every request, in arrival order
//
// Answers are chosen by method and exact path (query excluded): one-shot answers (push) are
// played in order before the standing answer (on); without either the answer is 404. Every
// request is recorded before it is answered, with its headers and body; a multipart body is
// read as a stream and recorded per part (name, file name, type, length, SHA-256 and the first
// bytes), so a large upload never sits in memory. With a certificate and key the service speaks
// https instead. The executable kv-fake-service runs the same service for end-to-end runs.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patience.hpp"

namespace kv::test {

struct Answer {
  enum class Drop {
    None,
    BeforeHead,  // the connection is closed without any answer
    MidBody,     // the head and half of the body are sent, then the connection is closed
  };

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before the head is sent
  bool gzip = false;                   // body sent gzip-compressed, with "Content-Encoding: gzip"
  Drop drop = Drop::None;
  // When set, this answer (and not the others of its path) also waits while the gate of that
  // name is held: hold_gate() / release_gate().
  std::string gate;

  static Answer json(int status, std::string body);
  static Answer text(int status, std::string body);
  Answer&& after(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
  }
};

struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  uint64_t length = 0;
  std::string sha256;  // lower-case hex
  std::string head;    // the first bytes (up to 4096), for text fields
};

struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // as sent, with the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // empty for multipart bodies
  std::vector<RecordedPart> parts;
  int remote_port = 0;  // the same port twice means the same connection

  // The first value of a header (names compared ignoring case).
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeServiceOptions {
  int port = 0;                                    // 0: a random free port
  std::optional<std::string> cert_file, key_file;  // both set: https
  std::chrono::seconds keep_alive{2};              // how long an idle connection is kept open
};

class FakeService {
 public:
  explicit FakeService(FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (or https).
  std::string base_url() const;

  void on(const std::string& method, const std::string& path, Answer answer);
  void push(const std::string& method, const std::string& path, Answer answer);
  // Answers to `method path` wait, once their request is recorded, until release(): the test
  // acts while such a request is on its way. reset() and the service's end release them too.
  void hold(const std::string& method, const std::string& path);
  void release(const std::string& method, const std::string& path);
  void hold_gate(const std::string& gate);
  void release_gate(const std::string& gate);
  // Forgets the script, the holds and the record.
  void reset();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // Waits until `count` requests have been recorded.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout = kPatience) const;
  // Called for each request as it is recorded (on a server thread).
  void set_listener(std::function<void(const RecordedRequest&)> listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// gzip bytes of `data` (for answers and tests that compare).
std::string gzip_bytes(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace kv::test
