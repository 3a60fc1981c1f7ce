#pragma once
// A minimal HTTP/1.1 sink on 127.0.0.1: reads each request body of a declared length in 64 KiB
// steps, throws it away and answers an upload success. Nothing is parsed or hashed, so the
// measurement is the sender's. The session check and the account usage get answers a signed-in
// program accepts, so the real program can upload to it.
#include <atomic>
#include <cstdint>
#include <chrono>
#include <thread>
#include <vector>

namespace kv::bench {

// What the sink shares with whoever drives it (possibly from another process, through shared
// memory): the requests answered, by kind, and how long an upload's answer waits.
struct SinkShared {
  std::atomic<uint64_t> uploads{0};
  std::atomic<uint64_t> others{0};  // the session check, health checks, account usage
  std::atomic<int> upload_delay_ms{0};
};

class UploadSink {
 public:
  // `shared`, when given, counts the requests answered and sets the upload answer's delay.
  explicit UploadSink(SinkShared* shared = nullptr);
  ~UploadSink();
  int port() const { return port_; }
  // Body bytes of the last completed request.
  uint64_t last_body_bytes() const { return last_body_.load(); }
  // Set when a request came without a Content-Length (a chunked body, for one).
  bool saw_unknown_length() const { return unknown_length_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> last_body_{0};
  std::atomic<bool> unknown_length_{false};
  SinkShared* shared_ = nullptr;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

}  // namespace kv::bench
