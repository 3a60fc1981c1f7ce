#pragma once
// A minimal HTTP/1.1 sink on 127.0.0.1: reads each request body of a declared length in 64 KiB
// steps, throws it away and answers an upload success. Nothing is parsed or hashed, so the
// measurement is the sender's.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kv::bench {

class UploadSink {
 public:
  UploadSink();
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
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

}  // namespace kv::bench
