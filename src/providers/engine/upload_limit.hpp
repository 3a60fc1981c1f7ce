#pragma once
// The time limit of uploads that run one after another (the upload worker's), kept by one timer
// for all of them. An upload that ends before its limit leaves the timer as it is: no timer is
// set or cancelled per upload. When the timer comes, it cancels the upload running then if that
// upload's limit has passed, waits for that limit if not, and stops once no upload runs; an
// upload whose limit comes before the timer's sets it earlier.
#include <asio/cancellation_signal.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/runtime.hpp"

namespace kv {

class UploadLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit UploadLimit(asio::any_io_executor ex);
  ~UploadLimit();  // the timer stops waiting
  UploadLimit(const UploadLimit&) = delete;
  UploadLimit& operator=(const UploadLimit&) = delete;

  // Runs the upload; none when `limit` (from now) passed first, the upload then being cancelled at
  // once. One upload at a time.
  template <class T>
  rt::Task<std::optional<T>> run(rt::Task<T> upload, Clock::duration limit);

 private:
  struct Shared;
  // The running upload and its limit; the timer set for it unless it comes sooner already.
  void begin(Clock::time_point deadline, asio::cancellation_signal& signal);
  // The upload ended; true when its limit came first.
  bool end();

  std::shared_ptr<Shared> shared_;
};

template <class T>
rt::Task<std::optional<T>> UploadLimit::run(rt::Task<T> upload, Clock::duration limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::cancellation_signal signal;
  begin(Clock::now() + limit, signal);
  std::optional<T> result;
  std::exception_ptr failure;
  try {
    result = co_await asio::co_spawn(ex, std::move(upload),
                                     asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable));
  } catch (...) {
    failure = std::current_exception();
  }
  // A wait that the limit cancelled may end the upload with a failure of its own; any other
  // failure is the upload's.
  if (end()) co_return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace kv
