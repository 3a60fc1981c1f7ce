#pragma once
// Lets a regular exit finish the recordings in progress: the shell's pre-exit hook asks every
// running capture loop to stop and waits, bounded, until they have saved and handed over.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/app.hpp"

namespace kv::ams2 {

class Ams2ExitGate {
 public:
  // The application's gate, registered (with its pre-exit hook) on first use.
  static std::shared_ptr<Ams2ExitGate> of(shell::App& app, std::chrono::milliseconds bound);

  // A loop announces itself at its start and leaves at its end.
  void enter();
  void leave();
  // Asked by each loop on every pass: read without the lock.
  bool exiting() const { return exiting_.load(std::memory_order_acquire); }
  // Asks the loops to stop and waits until none runs, or the bound has passed.
  void finish_all(std::chrono::milliseconds bound);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  unsigned running_ = 0;
  std::atomic<bool> exiting_{false};  // set under the lock
};

}  // namespace kv::ams2
