#pragma once
// A folder provider instance runs on a thread of its own with a private single-threaded context.
// Every task of the instance is started with a cancellation signal of its own, so that when the
// watcher task ends, the other tasks (poll scan, stability waits, sends) are cancelled wherever they
// wait and the context runs until each of them has ended.
#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/runtime.hpp"

namespace kv {

class ProviderTasks {
 public:
  explicit ProviderTasks(asio::io_context& io) : io_(io) {}
  ProviderTasks(const ProviderTasks&) = delete;
  ProviderTasks& operator=(const ProviderTasks&) = delete;

  asio::io_context& io() { return io_; }
  // Starts a task on the instance's context; once the instance is stopping nothing is started
  // (the task is dropped unstarted) and the answer is false.
  bool spawn(rt::Task<void> task, std::string name);
  // Emits every running task's cancellation signal; later spawns are refused.
  void cancel_all();
  bool stopping() const { return stopping_; }

 private:
  struct Running {
    asio::cancellation_signal signal;
    bool done = false;
  };
  asio::io_context& io_;
  std::list<Running> running_;
  bool stopping_ = false;
};

// What the starter keeps of a provider thread: the thread itself is never joined, but whoever
// holds this can tell when it has ended.
class ProviderThread {
 public:
  bool finished() const;
  bool wait_finished(std::chrono::milliseconds timeout) const;
  void mark_finished();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool finished_ = false;
};

// Starts the thread: it builds the context, runs the task that `watcher` makes until it ends, then
// cancels the instance's other tasks and runs the context until all have ended. A failure to
// create the thread, or a failure that escapes a task, ends the process.
std::shared_ptr<ProviderThread> start_provider_thread(std::string name,
                                                      std::function<rt::Task<void>(ProviderTasks&)> watcher);

}  // namespace kv
