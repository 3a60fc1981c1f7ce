#pragma once
// One HTTP exchange as the API client describes it: what to send and what came back.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kv::http {

// A file descriptor we opened; closed when the last owner lets go of it.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Content of a file part: read from the open file, from its start, while the request is sent.
// The declared length is what the form announces; a file that ends sooner fails the transfer.
struct FileContent {
  OwnedFd fd;
  uint64_t length = 0;
};

struct MultipartPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::variant<std::string, FileContent> content;
};

// Progress of the request body: bytes sent so far, total bytes. Called on the HTTP thread, so it
// must be short (post the work elsewhere).
using UploadProgress = std::function<void(uint64_t sent, uint64_t total)>;

inline constexpr size_t kDefaultMaxBodyBytes = 8u << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent as "Authorization: Bearer <token>"; never logged.
  std::optional<std::string> bearer_token;
  // A body sent as is, with this content type.
  std::optional<std::string> body;
  std::string body_content_type = "application/json";
  // A multipart/form-data body instead; every part has a known length.
  std::optional<std::vector<MultipartPart>> multipart;
  // Replaces the client's total time limit for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // Announces "Accept-Encoding: gzip" and decodes a gzip answer.
  bool accept_gzip = false;
  // Larger answer bodies (counted after decoding) are not kept: the body read fails.
  size_t max_body_bytes = kDefaultMaxBodyBytes;
  UploadProgress on_upload_progress;
};

// An answer whose head arrived. When reading the body failed (time limit, dropped connection,
// too large), `body_error` says why and `body` is empty.
struct Response {
  long status = 0;
  std::string body;
  std::optional<std::string> body_error;
  std::optional<std::string> content_type;  // the answer's Content-Type, when it names one

  bool is_success() const { return status >= 200 && status <= 299; }
  // The body when it was read, else an empty text.
  const std::string& body_or_empty() const {
    static const std::string empty;
    return body_error ? empty : body;
  }
};

}  // namespace kv::http
