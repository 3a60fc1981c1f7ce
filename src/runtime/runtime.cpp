#include "runtime/runtime.hpp"

#include <unistd.h>

#include "support/log.hpp"

namespace kv::rt {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::runtime";
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(std::max(4u, blocking_threads)) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      try {
        io_.run();
      } catch (const std::exception& e) {
        die(e.what());
      }
    });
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
  asio::co_spawn(io_, std::move(task), [name = std::string(name)](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      die(name + ": " + ex.what());
    } catch (...) {
      die(name + ": unknown failure");
    }
  });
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
