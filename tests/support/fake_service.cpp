#include "fake_service.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <zlib.h>

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace kv::test {
namespace {

// Compares ASCII letters without regard to case; the cast to unsigned char keeps bytes above 127
// within tolower's valid input range.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Incremental SHA-256 over OpenSSL's EVP interface; hex() finalises the digest, so each object
// yields one hash and is then done.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* d, size_t n) { EVP_DigestUpdate(ctx_, d, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two lower-case hex digits, high nibble first: the byte 0xA5 gives
    // "a5".
    for (unsigned i = 0; i < len; ++i) out += digits[md[i] >> 4], out += digits[md[i] & 15];
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// The server's end of the connection a request came on, found by its two ports.
int find_connection_fd(int local_port, int remote_port) {
  // Walks this process's open descriptors and returns the first IPv4 socket whose local and peer
  // ports both match, or -1 when none does or the directory cannot be read.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* e = readdir(dir)) {
    // The entries "." and ".." parse to 0 and are skipped along with the standard streams.
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // Descriptors that are not connected sockets fail one of these two calls and are passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    auto lp = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    auto pp = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    if (lp == local_port && pp == remote_port) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

// Compresses in one deflate call: windowBits 15 + 16 asks zlib for a gzip header and trailer, and
// a buffer of deflateBound plus slack holds the whole output, so Z_FINISH is expected to end the
// stream at once.
std::string gzip_bytes(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  // The output is trimmed to the bytes written before the result is checked, and deflateEnd runs
  // before any throw so the stream's memory is freed.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data.data(), data.size());
  return h.hex();
}

Answer Answer::json(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::text(int status, std::string body) {
  Answer a = json(status, std::move(body));
  a.content_type = "text/plain; charset=utf-8";
  return a;
}

// Returns the first header with that name, in the order the headers arrived.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

struct FakeService::Impl {
  FakeServiceOptions options;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;

  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  bool stopping = false;
  // Standing answers are replayed for every matching request; once keeps per-key queues consumed
  // from the front.
  std::map<std::string, Answer> standing;
  std::map<std::string, std::deque<Answer>> once;
  // Holds on method-and-path keys and holds on gate keys share this one set.
  std::set<std::string> held;
  std::vector<RecordedRequest> record;
  std::function<void(const RecordedRequest&)> listener;

  static std::string key(const std::string& method, const std::string& path) { return method + " " + path; }
  // Never a method and path: those hold a space.
  static std::string gate_key(const std::string& gate) { return "gate:" + gate; }

  // Without a reader the body is already in req.body. With one, a multipart body is recorded per
  // part and never kept whole, while any other body is appended chunk by chunk.
  RecordedRequest read_request(const httplib::Request& req, const httplib::ContentReader* reader) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    r.remote_port = req.remote_port;
    for (auto& [k, v] : req.headers) {
      // httplib adds the peer's and its own address as pseudo headers.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    if (!reader) {
      r.body = req.body;
    } else if (req.is_multipart_form_data()) {
      std::unique_ptr<Sha256> hash;
      // A part's hash is finished when the next part starts or the body ends; the call after the
      // reader closes the last part.
      auto close_part = [&] {
        if (hash) r.parts.back().sha256 = hash->hex();
        hash.reset();
      };
      (*reader)(
          [&](const httplib::MultipartFormData& f) {
            close_part();
            r.parts.push_back(RecordedPart{f.name, f.filename, f.content_type, 0, "", ""});
            hash = std::make_unique<Sha256>();
            return true;
          },
          [&](const char* data, size_t n) {
            auto& p = r.parts.back();
            p.length += n;
            hash->update(data, n);
            // Keeps at most the first 4096 bytes: with 4000 already held, a 200-byte chunk adds
            // only 96.
            if (p.head.size() < 4096) p.head.append(data, std::min(n, 4096 - p.head.size()));
            return true;
          });
      close_part();
    } else {
      (*reader)([&](const char* data, size_t n) {
        r.body.append(data, n);
        return true;
      });
    }
    return r;
  }

  // A one-shot answer wins while its queue has entries. An emptied queue falls through to the
  // standing answer, and with neither the request gets a 404 naming its key.
  Answer take_answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    auto k = key(r.method, r.path);
    if (auto it = once.find(k); it != once.end() && !it->second.empty()) {
      Answer a = std::move(it->second.front());
      it->second.pop_front();
      return a;
    }
    if (auto it = standing.find(k); it != standing.end()) return it->second;
    return Answer::text(404, "no answer scripted for " + k);
  }

  // The request is recorded and the listener called before any hold, delay or drop, so a test sees
  // the request while its answer is still pending.
  void handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
    RecordedRequest r = read_request(req, reader);
    Answer a = take_answer(r);
    std::function<void(const RecordedRequest&)> notify;
    {
      std::lock_guard lock(mutex);
      record.push_back(r);
      notify = listener;
    }
    cv.notify_all();
    // The listener runs outside the lock, so it may itself call hold, release or other members
    // that lock.
    if (notify) notify(r);

    {
      std::unique_lock lock(mutex);
      // Waits while the method-and-path key is held or, for an answer with a gate, while that gate
      // is held; stopping ends the wait in either case.
      cv.wait(lock, [&] {
        return stopping ||
               (!held.contains(key(r.method, r.path)) && (a.gate.empty() || !held.contains(gate_key(a.gate))));
      });
    }
    if (a.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // The delay ends early if the service stops.
      cv.wait_for(lock, a.delay, [&] { return stopping; });
    }
    if (a.drop == Answer::Drop::BeforeHead) {
      // Shutting down the socket itself leaves the client with a closed connection and no status
      // line.
      int fd = find_connection_fd(req.local_port, req.remote_port);
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      return;
    }
    res.status = a.status;
    for (auto& [k, v] : a.headers) res.set_header(k, v);
    std::string body = a.gzip ? gzip_bytes(a.body) : a.body;
    if (a.gzip) res.set_header("Content-Encoding", "gzip");
    if (body.empty() && a.drop == Answer::Drop::None) {
      // 204 and 304 answers carry no body, so no Content-Length is set for them.
      if (a.status != 204 && a.status != 304) res.set_header("Content-Length", "0");
      return;
    }
    // A provider with a known length: httplib neither compresses it nor changes it.
    size_t cut = a.drop == Answer::Drop::MidBody ? body.size() / 2 : body.size();
    // The body is held by a shared pointer that the provider captures, so the provider owns it for
    // as long as httplib calls it.
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), a.content_type,
                             [shared, cut](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= cut) return false;
                               sink.write(shared->data() + offset, cut - offset);
                               // The provider returns true only when the whole body has gone out.
                               return cut == shared->size();
                             });
  }
};

FakeService::FakeService(FakeServiceOptions options) : impl_(std::make_unique<Impl>()) {
  // A client that goes away mid-answer must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  auto& im = *impl_;
  im.options = std::move(options);
  // The server uses TLS only when both the certificate and the key file are given; otherwise it
  // speaks plain HTTP.
  if (im.options.cert_file && im.options.key_file) {
    im.server = std::make_unique<httplib::SSLServer>(im.options.cert_file->c_str(), im.options.key_file->c_str());
    im.tls = true;
  } else {
    im.server = std::make_unique<httplib::Server>();
  }
  if (!im.server->is_valid()) throw std::runtime_error("fake service: cannot set up the server");
  auto& s = *im.server;
  // The pool has 32 threads, and each held or delayed request occupies one of them while it waits.
  s.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(im.options.keep_alive.count());
  s.set_read_timeout(5, 0);
  s.set_write_timeout(5, 0);
  // Body-less methods pass nullptr as the reader. The POST, PUT and PATCH routes take a
  // ContentReader, so their bodies are streamed into read_request.
  auto plain = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res, nullptr); };
  auto with_reader = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    impl_->handle(req, res, &reader);
  };
  // The pattern matches every path, so every request reaches handle() and unscripted ones get the
  // 404 from take_answer.
  const char* any = R"(.*)";
  s.Get(any, plain);
  s.Delete(any, plain);
  s.Options(any, plain);
  s.Post(any, with_reader);
  s.Put(any, with_reader);
  s.Patch(any, with_reader);

  if (im.options.port == 0) {
    im.port = s.bind_to_any_port("127.0.0.1");
  } else {
    // A fixed port that cannot be bound becomes -1, which makes the check below throw.
    im.port = s.bind_to_port("127.0.0.1", im.options.port) ? im.options.port : -1;
  }
  if (im.port <= 0) throw std::runtime_error("fake service: cannot bind to 127.0.0.1");
  // The thread refers to the server inside impl_, which the destructor keeps alive until the join.
  // The loop after it lets the constructor return only once listening has started.
  im.thread = std::thread([&s] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set and waiters are woken before the server stops, so handlers blocked on holds,
// gates or delays finish and the join can complete.
FakeService::~FakeService() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Replaces any standing answer for the same key.
void FakeService::on(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->standing[Impl::key(method, path)] = std::move(answer);
}

// Queued behind any earlier one-shot answers for the same key.
void FakeService::push(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->once[Impl::key(method, path)].push_back(std::move(answer));
}

void FakeService::hold(const std::string& method, const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.insert(Impl::key(method, path));
}

// Notifies after unlocking; every waiting handler then rechecks its own keys.
void FakeService::release(const std::string& method, const std::string& path) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held.erase(Impl::key(method, path));
  }
  impl_->cv.notify_all();
}

void FakeService::hold_gate(const std::string& gate) {
  std::lock_guard lock(impl_->mutex);
  impl_->held.insert(Impl::gate_key(gate));
}

void FakeService::release_gate(const std::string& gate) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held.erase(Impl::gate_key(gate));
  }
  impl_->cv.notify_all();
}

// Clearing the holds and notifying lets any waiting handler go on; a handler already past
// take_answer keeps the answer it took.
void FakeService::reset() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->standing.clear();
    impl_->once.clear();
    impl_->held.clear();
    impl_->record.clear();
  }
  impl_->cv.notify_all();
}

// Returns a copy, so the caller can read it while requests keep arriving.
std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record;
}

// Matches the decoded path, so the query string plays no part.
std::vector<RecordedRequest> FakeService::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

// Woken by handle() after each request is recorded; returns false if fewer than count have arrived
// when the timeout ends.
bool FakeService::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->record.size() >= count; });
}

// Replaces the listener for later requests; a request already past its copy in handle() still
// calls the old one.
void FakeService::set_listener(std::function<void(const RecordedRequest&)> listener) {
  std::lock_guard lock(impl_->mutex);
  impl_->listener = std::move(listener);
}

}  // namespace kv::test
