/*
 * Runs a provider's tasks on a detached thread with its own single-threaded io_context.
 * ProviderTasks keeps one list entry per spawned task, holding its cancellation signal and a done
 * mark. When the watcher task completes, cancel_all signals every unfinished task, and io.run
 * returns once all of them have completed. Only then does the thread drop the watcher and mark the
 * ProviderThread finished for whoever waits.
 */
#include "providers/provider_thread.hpp"

#include <thread>

namespace kv {

bool ProviderTasks::spawn(rt::Task<void> task, std::string name) {
  if (stopping_) return false;
  // A std::list keeps `it` valid while other entries are added or erased, so the completion
  // handler can hold it.
  auto it = running_.emplace(running_.end());
  asio::co_spawn(
      io_, std::move(task),
      asio::bind_cancellation_slot(it->signal.slot(), [this, it, name = std::move(name)](std::exception_ptr e) {
        // With done set, cancel_all skips a task that has completed but whose entry is not yet
        // erased.
        it->done = true;
        // The signal's slot is let go only after this completion has fully unwound.
        asio::post(io_, [this, it] { running_.erase(it); });
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const asio::system_error& error) {
          // An abort after cancel_all is the expected end of a task; any other escaped failure
          // ends the process, including an abort that came before stopping.
          if (error.code() == asio::error::operation_aborted && stopping_) return;
          rt::die(name + ": " + error.what());
        } catch (const std::exception& error) {
          rt::die(name + ": " + error.what());
        } catch (...) {
          rt::die(name + ": unknown failure");
        }
      }));
  return true;
}

void ProviderTasks::cancel_all() {
  stopping_ = true;
  for (auto& r : running_)
    if (!r.done) r.signal.emit(asio::cancellation_type::terminal);
}

bool ProviderThread::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool ProviderThread::wait_finished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate form copes with a mark_finished that happened before the wait and with spurious
  // wakeups; false means the timeout passed and the thread was still running.
  return cv_.wait_for(lock, timeout, [this] { return finished_; });
}

void ProviderThread::mark_finished() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  cv_.notify_all();
}

std::shared_ptr<ProviderThread> start_provider_thread(std::string name,
                                                      std::function<rt::Task<void>(ProviderTasks&)> watcher) {
  auto handle = std::make_shared<ProviderThread>();
  try {
    std::thread([handle, name, watcher = std::move(watcher)]() mutable {
      try {
        // A concurrency hint of 1 matches the single thread that runs this context.
        asio::io_context io(1);
        {
          // The inner block destroys tasks after io.run has returned and before io itself is
          // destroyed.
          ProviderTasks tasks(io);
          asio::co_spawn(io, watcher(tasks), [&tasks, &name](std::exception_ptr e) {
            // However the watcher ends, the other tasks are cancelled first, and io.run keeps
            // going until their completions have run.
            tasks.cancel_all();
            if (!e) return;
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& error) {
              rt::die(name + ": " + error.what());
            } catch (...) {
              rt::die(name + ": unknown failure");
            }
          });
          io.run();
        }
      } catch (const std::exception& error) {
        rt::die(name + ": " + error.what());
      }
      // What the watcher holds (the provider with its sender) goes before the end is told:
      // whoever waits for it may then take down what those point into.
      watcher = nullptr;
      handle->mark_finished();
    }).detach();
  } catch (const std::exception& error) {
    // Failing to create the thread ends the process, so the caller never gets a handle that would
    // never finish.
    rt::die(name + ": cannot start the provider thread: " + error.what());
  }
  return handle;
}

}  // namespace kv
