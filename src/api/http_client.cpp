/*
 * Turns a Request into a configured curl easy handle and awaits it on the HttpEngine's thread.
 * prepare checks the URL and sets time limits, proxy, compression, headers and the body or form.
 * It also wires the callbacks that fill a shared Transfer. send submits that Transfer and suspends
 * until the engine's on_done posts back to the awaiting coroutine's executor. The callbacks run on
 * the HTTP thread and write only into their own Transfer or FileSource.
 */
#include "api/http_client.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "support/url.hpp"

namespace kv::http {
namespace {

// A status line sets pending_status and reopens the head, and the blank line that ends a head
// commits a status only when it is 200 or above. Example: "HTTP/1.1 100 Continue", blank,
// "HTTP/1.1 200 OK", blank ends with status 200 and head_complete true.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK": a new head begins (a 100 Continue may come before the real one).
    size_t sp = line.find(' ');
    long code = 0;
    if (sp != std::string_view::npos) {
      // Reads at most three digits right after the first space. A line without them leaves 0,
      // which is never committed.
      for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
    }
    t->pending_status = code;
    t->head_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    if (t->pending_status >= 200) {
      t->status = t->pending_status;
      t->head_complete = true;
    }
  }
  return len;
}

// Example: with 64 KiB allowed and 60 KiB held, an 8 KiB chunk would make 68 KiB. too_large is
// then set and none of the chunk is kept, and finish reports this as a body error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->body.size() + len > t->max_body) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->body.append(data, len);
  return len;
}

// Reports only once the upload total is known, and only when the sent count changed. last_sent
// starts at UINT64_MAX, so even a first call at 0 bytes is reported. Returning 0 never aborts.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->progress && ultotal > 0 && static_cast<uint64_t>(ulnow) != t->last_sent) {
    t->last_sent = static_cast<uint64_t>(ulnow);
    t->progress(static_cast<uint64_t>(ulnow), static_cast<uint64_t>(ultotal));
  }
  return 0;
}

// A file part's content, read with pread from the descriptor we opened; owned by the form.
struct FileSource {
  // Owns the descriptor, so deleting the source closes the file.
  OwnedFd fd;
  uint64_t length;
  // pread reads at this position and leaves the descriptor's own offset alone.
  uint64_t offset = 0;
};

size_t file_read(char* buf, size_t size, size_t n, void* arg) {
  auto* s = static_cast<FileSource*>(arg);
  // Never reads past the length the form announced; at that length it returns 0, the end of data.
  uint64_t want = std::min<uint64_t>(size * n, s->length - s->offset);
  if (want == 0) return 0;
  ssize_t got;
  do {
    got = ::pread(s->fd.get(), buf, want, static_cast<off_t>(s->offset));
  } while (got < 0 && errno == EINTR);
  // A file that shrank or cannot be read would make the form lie about its length.
  if (got <= 0) return CURL_READFUNC_ABORT;
  s->offset += static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}
int file_seek(void* arg, curl_off_t offset, int origin) {
  auto* s = static_cast<FileSource*>(arg);
  // Accepts only absolute positions within the announced length.
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > s->length) return CURL_SEEKFUNC_FAIL;
  s->offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}
// Called when the form is freed, which Transfer::release does after the easy handle.
void file_free(void* arg) { delete static_cast<FileSource*>(arg); }

// Adds one form part per entry, with its name and any filename and content type. Text is passed as
// a buffer, and a file as callbacks over a FileSource. On a failure, parts already built stay in
// t.mime for release to free.
Status build_form(Transfer& t, std::vector<MultipartPart>& parts) {
  t.mime = curl_mime_init(t.easy);
  if (!t.mime) return fail("curl_mime_init failed");
  for (auto& p : parts) {
    curl_mimepart* part = curl_mime_addpart(t.mime);
    if (!part || curl_mime_name(part, p.name.c_str()) != CURLE_OK) return fail("cannot build the form");
    if (p.filename && curl_mime_filename(part, p.filename->c_str()) != CURLE_OK) return fail("cannot build the form");
    if (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK)
      return fail("cannot build the form");
    CURLcode rc;
    if (auto* text = std::get_if<std::string>(&p.content)) {
      rc = curl_mime_data(part, text->data(), text->size());
    } else {
      auto& file = std::get<FileContent>(p.content);
      // The descriptor moves out of the request's part, so the source owns it from here.
      auto* src = new FileSource{std::move(file.fd), file.length};
      rc = curl_mime_data_cb(part, static_cast<curl_off_t>(src->length), file_read, file_seek, file_free, src);
      // The form owns the source only after a successful registration; otherwise it is freed here.
      if (rc != CURLE_OK) delete src;
    }
    if (rc != CURLE_OK) return fail("cannot build the form");
  }
  return ok();
}

}  // namespace

Result<std::shared_ptr<HttpClient>> HttpClient::create(std::shared_ptr<HttpEngine> engine, ClientOptions options) {
  auto pool = engine->new_pool();
  if (!pool) return fail(pool.error());
  // The constructor is private, so make_shared cannot be used; the pool stays owned by the engine.
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(engine), *pool, std::move(options)));
}

// On any early failure, t still holds the curl objects made so far, and its destructor releases
// them.
Result<std::shared_ptr<Transfer>> HttpClient::prepare(Request& req) const {
  auto t = std::make_shared<Transfer>();
  // The URL is checked with curl's own parser and handed over parsed, so the host we check is
  // the host curl connects to.
  t->url = curl_url();
  if (!t->url) return fail("curl_url failed");
  if (CURLUcode uc = curl_url_set(t->url, CURLUPART_URL, req.url.c_str(), 0); uc != CURLUE_OK)
    return fail(fmt::format("invalid URL: {}", curl_url_strerror(uc)));
  char *scheme = nullptr, *host = nullptr;
  curl_url_get(t->url, CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(t->url, CURLUPART_HOST, &host, 0);
  // A missing part becomes an empty string, and an empty scheme fails the check below.
  std::string scheme_s = scheme ? scheme : "", host_s = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (scheme_s != "http" && scheme_s != "https") return fail(fmt::format("unsupported URL scheme {}", scheme_s));
  bool loopback = is_loopback_host(host_s);
  // A password or a token never travels in the clear beyond this machine.
  if (scheme_s == "http" && !loopback) return fail("plain http is refused for a host other than loopback");

  t->easy = curl_easy_init();
  if (!t->easy) return fail("curl_easy_init failed");
  CURL* e = t->easy;
  curl_easy_setopt(e, CURLOPT_CURLU, t->url);
  curl_easy_setopt(e, CURLOPT_SHARE, pool_);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
  // Redirects are not followed, so a 3xx reaches the caller as an answer.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // The buffer lives in the Transfer; finish prefers its text to the generic code text.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // The same period serves as idle time before the first probe and as the gap between probes.
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options_.tcp_keepalive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options_.tcp_keepalive.count()));
  // The request's own limit wins over the client's. With neither, 0 tells curl there is no limit.
  auto timeout = req.timeout ? req.timeout : options_.total_timeout;
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout ? static_cast<long>(timeout->count()) : 0L);
  if (options_.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file->c_str());
  if (loopback) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (req.accept_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");

  t->max_body = req.max_body_bytes;
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (req.on_upload_progress) {
    t->progress = std::move(req.on_upload_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  // On failure curl_slist_append returns null and leaves the list as it was, so the old list is
  // kept for release to free.
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(t->headers, line.c_str());
    if (next) t->headers = next;
    return next != nullptr;
  };
  for (auto& [name, value] : req.headers)
    if (!add_header(name + ": " + value)) return fail("cannot build the request headers");
  if (req.bearer_token && !add_header("Authorization: Bearer " + *req.bearer_token))
    return fail("cannot build the request headers");

  if (req.multipart) {
    if (auto st = build_form(*t, *req.multipart); !st) return fail(st.error());
    curl_easy_setopt(e, CURLOPT_MIMEPOST, t->mime);
  } else if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    // A missing body sends an empty one. The temporary made by the conditional lives as long as
    // the reference.
    const std::string& body = req.body ? *req.body : std::string();
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Copies the number of bytes set just above, so the size must be set first and the string may
    // go away afterwards.
    curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // Without a body there is no content type at all (curl would announce a form otherwise).
    if (!add_header(req.body ? "Content-Type: " + req.body_content_type : std::string("Content-Type:")))
      return fail("cannot build the request headers");
  }
  // GET and POST follow from the default and the body options. Any other method, PUT and PATCH
  // included, is named explicitly.
  if (req.method != "GET" && req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  return t;
}

rt::Task<Result<Response>> HttpClient::send(Request request) {
  auto prepared = prepare(request);
  if (!prepared) co_return fail(prepared.error());
  std::shared_ptr<Transfer> t = std::move(*prepared);
  std::weak_ptr<HttpEngine> weak_engine = engine_;
  constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(asio::error_code)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          // Weak pointers keep the slot from holding the engine or transfer alive; if either is
          // gone, nothing is cancelled.
          slot.assign([weak_engine, weak_t = std::weak_ptr<Transfer>(t)](asio::cancellation_type) {
            auto engine = weak_engine.lock();
            auto transfer = weak_t.lock();
            if (engine && transfer) engine->cancel(std::move(transfer));
          });
        }
        auto ex = asio::get_associated_executor(handler);
        // The handler is move-only and std::function needs a copyable target, so it is shared
        // through a pointer.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // on_done runs on the HTTP thread; posting resumes the coroutine on its own executor
        // instead.
        t->on_done = [h, ex](asio::error_code code) { asio::post(ex, [h, code]() mutable { std::move (*h)(code); }); };
        engine_->submit(t);
      },
      token);
  // The engine's cancel path completes with operation_aborted, and finish completes with no error.
  if (ec) co_return fail("request cancelled");
  if (!t->result) co_return fail("request ended without a result");
  co_return std::move(*t->result);
}

}  // namespace kv::http
