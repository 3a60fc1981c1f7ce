/*
 * Wakers sit in a list so each Subscription's iterator stays valid while others are added or
 * erased.
 */
#include "sync_types/stop_flag.hpp"

namespace kv {

void StopSignal::store(bool stopped) {
  std::lock_guard lock(mutex_);
  // exchange returns the old value: a repeated true or any false skips the wakers, so they run
  // only on the false-to-true change.
  if (stopped_.exchange(stopped) || !stopped) return;
  for (auto& wake : wakers_) wake();
}

std::unique_ptr<StopSignal::Subscription> StopSignal::on_stop(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (stopped_.load()) wake();
  return std::make_unique<Subscription>(*this, wakers_.insert(wakers_.end(), std::move(wake)));
}

StopSignal::Subscription::~Subscription() {
  std::lock_guard lock(signal_.mutex_);
  signal_.wakers_.erase(it_);
}

}  // namespace kv
