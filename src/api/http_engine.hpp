#pragma once
// The one thread that drives every HTTP transfer of the process: a libcurl multi handle polled
// with curl_multi_poll and woken with curl_multi_wakeup. Other threads only hand transfers over
// (submit) or take them back (cancel); every curl call on a transfer happens on this thread.
#include <curl/curl.h>

#include <asio/error_code.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "api/http_request.hpp"
#include "support/result.hpp"

namespace kv::http {

// One request on its way: the easy handle and what it collects. Fields are written on the HTTP
// thread; the waiter reads `result` after `on_done` has handed control back to it.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { release(); }

  // Frees the easy handle, the form (closing its files) and the header list.
  void release();

  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  CURLU* url = nullptr;

  size_t max_body = kDefaultMaxBodyBytes;
  std::string body;
  bool too_large = false;
  long pending_status = 0;
  long status = 0;
  bool head_complete = false;
  char errbuf[CURL_ERROR_SIZE] = {};
  UploadProgress progress;
  uint64_t last_sent = UINT64_MAX;

  std::function<void(asio::error_code)> on_done;
  std::optional<Result<Response>> result;
  bool done = false;
};

class HttpEngine {
 public:
  static Result<std::shared_ptr<HttpEngine>> start();
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // A connection pool of its own (a curl share handle for connections, DNS and TLS sessions),
  // owned by the engine and freed on its thread when it stops.
  Result<CURLSH*> new_pool();
  // Starts the transfer; its on_done runs once on the HTTP thread.
  void submit(std::shared_ptr<Transfer> t);
  // Removes the transfer at once; a transfer not yet done completes with operation_aborted.
  void cancel(std::shared_ptr<Transfer> t);
  // Ends the HTTP thread and joins it (once; the destructor does it too). Transfers still running
  // are dropped and their waiters let go of on the calling thread, not resumed; a transfer
  // submitted afterwards is dropped the same way. A waiter holds what holds
  // the engine, so an engine with transfers in flight is not destroyed by itself: its owner
  // stops it while the runtime the waiters belong to is still there.
  void stop();

 private:
  HttpEngine() = default;
  void run();
  void finish(const std::shared_ptr<Transfer>& t, CURLcode rc);

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Transfer>> to_add_, to_cancel_;
  std::vector<CURLSH*> pools_;
  bool stopping_ = false;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // HTTP thread only
  // The waiters of the transfers dropped as the thread ended, for stop() to let go of.
  std::vector<std::function<void(asio::error_code)>> dropped_waiters_;
};

}  // namespace kv::http
