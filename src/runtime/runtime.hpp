#pragma once
// The async runtime: one io_context run by a worker per core, plus a blocking pool for file and
// folder work. Tasks are coroutines spawned detached; a failure that escapes a task ends the process.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <functional>
#include <optional>
#include <memory>
#include <thread>
#include <vector>

namespace kv::rt {

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a task; an exception that reaches its top is unrecoverable (logged, flushed, exit).
  void spawn(Task<void> task, std::string_view name = "task");
  // Stops the workers and joins them (tests; the program leaves with _exit).
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

// An executor that runs what it is handed at once, on the handing thread. The completion of a
// task (which only hands its end on: a failure check, a promise) is bound to it, so that a task
// ending on a worker is not followed by a wake-up of another worker just for that.
struct InlineExecutor {
  template <class F>
  void execute(F&& f) const {
    std::forward<F>(f)();
  }
  InlineExecutor require(asio::execution::blocking_t::never_t) const { return *this; }
  friend bool operator==(const InlineExecutor&, const InlineExecutor&) noexcept { return true; }
  friend bool operator!=(const InlineExecutor&, const InlineExecutor&) noexcept { return false; }
};

// Logs the failure, flushes the log and ends the process at once.
[[noreturn]] void die(std::string_view what);

// Runs fn on the blocking pool and resumes the awaiting task with its result (or its exception)
// on the task's executor. Deliberately not a coroutine: GCC 12 can destroy a callable twice when
// it is a coroutine parameter moved on into another coroutine, so fn lives only in handlers.
template <class F>
auto run_blocking(Runtime& rt, F fn) -> Task<decltype(fn())> {
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        [&rt](auto handler, F fn) {
          auto ex = asio::get_associated_executor(handler);
          asio::post(rt.blocking_pool(), [handler = std::move(handler), fn = std::move(fn), ex]() mutable {
            std::exception_ptr e;
            try {
              fn();
            } catch (...) {
              e = std::current_exception();
            }
            asio::post(ex, [handler = std::move(handler), e]() mutable { std::move(handler)(e); });
          });
        },
        asio::use_awaitable, std::move(fn));
  } else {
    static_assert(std::is_default_constructible_v<R>, "run_blocking needs a default-constructible result");
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
        [&rt](auto handler, F fn) {
          auto ex = asio::get_associated_executor(handler);
          asio::post(rt.blocking_pool(), [handler = std::move(handler), fn = std::move(fn), ex]() mutable {
            std::exception_ptr e;
            R value{};
            try {
              value = fn();
            } catch (...) {
              e = std::current_exception();
            }
            asio::post(ex, [handler = std::move(handler), e, value = std::move(value)]() mutable {
              std::move(handler)(e, std::move(value));
            });
          });
        },
        asio::use_awaitable, std::move(fn));
  }
}

// Sleeps on the runtime's timer.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

template <class... Ts>
using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Ts...)>;

// Blocks the calling (non-runtime) thread until the task has finished, and answers its result.
template <class T>
T block_on(Runtime& rt, Task<T> task) {
  auto done = asio::bind_executor(InlineExecutor{}, asio::use_future);
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(rt.executor(), std::move(task), done).get();
  } else {
    return asio::co_spawn(rt.executor(), std::move(task), done).get();
  }
}

}  // namespace kv::rt
