#include "runtime/runtime.hpp"

#include <pthread.h>
#include <unistd.h>

#include <latch>

#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace kv::rt {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::runtime";
}

// No concurrency hint: with hint 1 (what a worker posts stays in its own queue) an upload cost
// about a tenth less, but queueing a large backlog took two to three times as long on a busy
// machine, the work of one preempted worker waiting behind it. An executor preferring
// continuation for every task (a channel's delivery kept in the sending worker's queue) showed
// the same on a busy machine, milder: a quarter fewer waits per upload, queueing up to twice as
// long. Only single steps of one sequential task are deferred (see notify).
Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(std::max(4u, blocking_threads)) {
  // Each pool thread takes one naming job and holds it until all have theirs, so every thread
  // gets its name before the pool takes work.
  const unsigned pool_threads = std::max(4u, blocking_threads);
  // Shared: a thread may still be inside its wait when the last arrival lets this one go on.
  auto named = std::make_shared<std::latch>(pool_threads + 1);
  for (unsigned i = 0; i < pool_threads; ++i)
    asio::post(blocking_, [named] {
      name_this_thread("blocking");
      named->arrive_and_wait();
    });
  named->arrive_and_wait();
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      try {
        io_.run();
      } catch (const std::exception& e) {
        die(e.what());
      }
    });
    // Named from here, so the name is there when the constructor returns.
    ::pthread_setname_np(workers_.back().native_handle(), "runtime");
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn(Task<void> task, std::string_view name) {
  asio::co_spawn(io_, std::move(task),
                 asio::bind_executor(InlineExecutor{}, [name = std::string(name)](std::exception_ptr e) {
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& ex) {
                     die(name + ": " + ex.what());
                   } catch (...) {
                     die(name + ": unknown failure");
                   }
                 }));
}

void die(std::string_view what) {
  log::error(kTarget, "unrecoverable failure: {}", what);
  log::flush();
  std::fflush(stderr);
  ::_exit(101);
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}
}  // namespace kv::rt
