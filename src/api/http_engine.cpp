#include "api/http_engine.hpp"

#include <asio/error.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include "support/thread_name.hpp"
#include "support/utf8.hpp"

namespace kv::http {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

void Transfer::release() {
  // The easy handle goes first: the form must outlive every use by it.
  if (easy) curl_easy_cleanup(std::exchange(easy, nullptr));
  if (mime) curl_mime_free(std::exchange(mime, nullptr));
  if (headers) curl_slist_free_all(std::exchange(headers, nullptr));
  if (url) curl_url_cleanup(std::exchange(url, nullptr));
  progress = nullptr;
}

Result<std::shared_ptr<HttpEngine>> HttpEngine::start() {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  std::shared_ptr<HttpEngine> e(new HttpEngine());
  e->multi_ = curl_multi_init();
  if (!e->multi_) return fail("curl_multi_init failed");
  // Idle connections kept in each pool: curl applies the multi handle's cap to the connection
  // cache of each share handle separately.
  curl_multi_setopt(e->multi_, CURLMOPT_MAXCONNECTS, 4L);
  e->thread_ = std::thread([raw = e.get()] {
    name_this_thread("http");
    raw->run();
  });
  return e;
}

HttpEngine::~HttpEngine() {
  stop();
  if (multi_) curl_multi_cleanup(multi_);
}

void HttpEngine::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (multi_) curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  // A dropped waiter's handler hands its coroutine's unwinding to that coroutine's executor.
  std::vector<std::function<void(asio::error_code)>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(dropped_waiters_);
  }
}

Result<CURLSH*> HttpEngine::new_pool() {
  CURLSH* sh = curl_share_init();
  if (!sh) return fail("curl_share_init failed");
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(sh, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      curl_share_cleanup(sh);
      return fail("curl_share_setopt failed");
    }
  }
  std::lock_guard lock(mutex_);
  pools_.push_back(sh);
  return sh;
}

void HttpEngine::submit(std::shared_ptr<Transfer> t) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      to_add_.push_back(std::move(t));
      t = nullptr;
    }
  }
  if (!t) {
    curl_multi_wakeup(multi_);
    return;
  }
  // The engine has stopped: the transfer is dropped as those still running were, its waiter let
  // go of and never resumed (a waiter told of a failure would count it as an attempt).
  t->done = true;
  t->release();
  auto dropped = std::move(t->on_done);
}

void HttpEngine::cancel(std::shared_ptr<Transfer> t) {
  {
    std::lock_guard lock(mutex_);
    to_cancel_.push_back(std::move(t));
  }
  curl_multi_wakeup(multi_);
}

void HttpEngine::run() {
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> adds, cancels;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      adds.swap(to_add_);
      cancels.swap(to_cancel_);
    }
    for (auto& t : adds) {
      if (t->done) continue;
      if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
        finish(t, CURLE_FAILED_INIT);
        continue;
      }
      active_[t->easy] = t;
    }
    for (auto& t : cancels) {
      if (t->done) continue;
      if (auto it = active_.find(t->easy); it != active_.end()) {
        curl_multi_remove_handle(multi_, t->easy);
        active_.erase(it);
      }
      t->done = true;
      t->release();
      auto done = std::move(t->on_done);
      if (done) done(asio::error::operation_aborted);
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = active_.find(m->easy_handle);
      if (it == active_.end()) continue;
      auto t = it->second;
      CURLcode rc = m->data.result;
      curl_multi_remove_handle(multi_, t->easy);
      active_.erase(it);
      finish(t, rc);
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }

  // Stopping: transfers still running are dropped; their waiters are not resumed because the
  // runtime they would resume on may already be gone. stop() lets go of them on its own thread.
  std::vector<std::function<void(asio::error_code)>> waiters;
  for (auto& [easy, t] : active_) {
    curl_multi_remove_handle(multi_, easy);
    t->done = true;
    t->release();
    if (t->on_done) waiters.push_back(std::move(t->on_done));
  }
  active_.clear();
  std::lock_guard lock(mutex_);
  for (auto& t : to_add_) {
    t->release();
    if (t->on_done) waiters.push_back(std::move(t->on_done));
  }
  to_add_.clear();
  for (auto& w : waiters) dropped_waiters_.push_back(std::move(w));
  to_cancel_.clear();
  for (CURLSH* sh : pools_) curl_share_cleanup(sh);
  pools_.clear();
}

void HttpEngine::finish(const std::shared_ptr<Transfer>& t, CURLcode rc) {
  auto error_text = [&] {
    std::string text = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(rc));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return repair_utf8(text);
  };
  if (rc == CURLE_OK && t->head_complete) {
    Response answer{t->status, std::move(t->body), std::nullopt};
    char* type = nullptr;
    if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) answer.content_type = type;
    t->result = std::move(answer);
  } else if (t->head_complete) {
    std::string why = t->too_large ? fmt::format("answer body larger than {} bytes", t->max_body) : error_text();
    t->result = Response{t->status, std::string(), std::move(why)};
  } else if (rc == CURLE_OK) {
    t->result = fail("the answer ended before its head was complete");
  } else {
    t->result = fail(error_text());
  }
  t->done = true;
  t->release();
  auto done = std::move(t->on_done);
  if (done) done(asio::error_code());
}

}  // namespace kv::http
