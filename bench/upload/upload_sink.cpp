#include "upload_sink.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kv::bench {
namespace {

constexpr const char* kUploaded = "{\"status\":\"success\",\"session_id\":1}\n";
constexpr const char* kSignedIn =
    "{\"authenticated\":true,\"user\":{\"id\":1,\"email\":\"piloto@example.com\",\"name\":\"Piloto\"}}";
constexpr const char* kUsage = "{\"storage_bytes\":0,\"storage_quota_exhausted\":false,\"unlimited\":true}";

// Sending Content-Length lets the client keep the connection for its next request without waiting
// for a close.
std::string answer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The request's target, from its first line.
std::string target_of(const std::string& head) {
  // "POST /x/uploads/y HTTP/1.1" gives "/x/uploads/y"; a first line with fewer than two spaces
  // gives an empty target.
  size_t from = head.find(' ');
  size_t to = from == std::string::npos ? from : head.find(' ', from + 1);
  return to == std::string::npos ? std::string() : head.substr(from + 1, to - from - 1);
}

bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // MSG_NOSIGNAL makes a peer that has closed return an error here instead of raising SIGPIPE,
    // which would end the whole benchmark; a failed or zero send returns false.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// The value of a header in a request head, names compared ignoring case.
std::string header_value(const std::string& head, const char* name) {
  size_t len = std::char_traits<char>::length(name);
  for (size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2)) {
    size_t start = pos + 2;
    // The size check keeps head[start + len] in range, and the colon must follow the name at once,
    // so "Content-Length-X" never matches "Content-Length"; a missing header gives an empty text,
    // which callers treat as absent.
    if (head.size() - start > len && strncasecmp(head.c_str() + start, name, len) == 0 && head[start + len] == ':') {
      size_t end = head.find("\r\n", start);
      std::string v = head.substr(start + len + 1, end - start - len - 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
  }
  return {};
}

}  // namespace

UploadSink::UploadSink(SinkShared* shared) : shared_(shared) {
  // The address's port is left at zero so the kernel picks a free one, which getsockname reads
  // back into port_.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 16);
  socklen_t alen = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &alen);
  port_ = ntohs(addr.sin_port);
  // The thread starts last because accept_loop reads listener_, which must already be set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

UploadSink::~UploadSink() {
  // stopping_ is set before the shutdown so that a woken accept_loop returns instead of retrying;
  // poll's 100 ms timeout also lets the loop see the flag when the shutdown wakes nothing.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  acceptor_.join();
  for (auto& t : connections_) t.join();
}

void UploadSink::accept_loop() {
  for (;;) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0 || stopping_) return;
    if (!(p.revents & POLLIN)) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void UploadSink::serve(int fd) {
  // A fixed 64 KiB buffer keeps the sink's memory per connection the same whatever the body's
  // size.
  std::vector<char> buf(64 * 1024);
  std::string pending;
  for (;;) {
    // The head.
    size_t end;
    // Bytes received past the head stay in pending, where they count toward this body or, for a
    // request sent right behind it, toward the next head.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      pending.append(buf.data(), static_cast<size_t>(n));
    }
    // The head keeps the last header's CRLF (end + 2), so header_value finds an end for every
    // line; erasing end + 4 also drops the blank line.
    std::string head = pending.substr(0, end + 2);
    pending.erase(0, end + 4);
    std::string length_text = header_value(head, "Content-Length");
    // A request without Content-Length is read as having an empty body, and the flag, once set, is
    // never cleared.
    if (length_text.empty()) unknown_length_ = true;
    uint64_t remaining = length_text.empty() ? 0 : std::stoull(length_text);
    // Any Expect header gets an interim 100 Continue before the body is read, so a client holding
    // its body back until then goes on.
    if (!header_value(head, "Expect").empty() && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
    // The body, thrown away.
    const uint64_t total = remaining;
    uint64_t from_pending = std::min<uint64_t>(remaining, pending.size());
    pending.erase(0, from_pending);
    remaining -= from_pending;
    while (remaining > 0) {
      ssize_t n = ::recv(fd, buf.data(), std::min<uint64_t>(buf.size(), remaining), 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      remaining -= static_cast<uint64_t>(n);
    }
    // Set only after the whole body has arrived, so a connection cut mid-body leaves the previous
    // value.
    last_body_ = total;
    const std::string target = target_of(head);
    const bool upload = target.find("/uploads/") != std::string::npos;
    // For example, a target ending in "/auth/me" gets the signed-in object, one ending in
    // "/account/usage" gets the usage object, and every other target, uploads included, gets the
    // upload success.
    const char* body = target.ends_with("/auth/me")         ? kSignedIn
                       : target.ends_with("/account/usage") ? kUsage
                                                            : kUploaded;
    // The delay applies only to targets containing "/uploads/", and only when a SinkShared was
    // given.
    if (upload && shared_ && shared_->upload_delay_ms.load() > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(shared_->upload_delay_ms.load()));
    if (!send_all(fd, answer(body))) break;
    // A request is counted only after its answer has been fully sent.
    if (shared_) (upload ? shared_->uploads : shared_->others).fetch_add(1);
  }
  ::close(fd);
}

}  // namespace kv::bench
