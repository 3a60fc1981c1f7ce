/*
 * Counts the running capture loops under a mutex. finish_all sets the exiting flag and then waits
 * on the condition variable, bounded, until leave has brought the count to zero.
 */
#include "providers/sims/ams2/ams2_exit_gate.hpp"

namespace kv::ams2 {

// When another caller registered first, manage fails, no hook is added, and the lookup returns the
// gate that was registered.
std::shared_ptr<Ams2ExitGate> Ams2ExitGate::of(shell::App& app, std::chrono::milliseconds bound) {
  if (auto gate = app.state<Ams2ExitGate>()) return gate;
  auto gate = std::make_shared<Ams2ExitGate>();
  // Two loops may start at once: only the registered gate gets the hook.
  if (app.manage(gate)) app.add_pre_exit_hook([gate, bound] { gate->finish_all(bound); });
  return app.state<Ams2ExitGate>();
}

void Ams2ExitGate::enter() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void Ams2ExitGate::leave() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  cv_.notify_all();
}

void Ams2ExitGate::finish_all(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  exiting_.store(true, std::memory_order_release);
  cv_.wait_for(lock, bound, [&] { return running_ == 0; });
}

}  // namespace kv::ams2
