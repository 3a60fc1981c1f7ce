/*
 * Keeps reference counts per event name under a shared mutex: add and remove lock it exclusively,
 * wanted locks it shared, and a name is erased once its count reaches zero.
 */
#include "shell/gtk/event_interest.hpp"

#include <mutex>

namespace kv::shell::gtk {

void EventInterest::add(const std::string& event) {
  std::unique_lock lock(mutex_);
  ++counts_[event];
}

void EventInterest::remove(const std::string& event) {
  std::unique_lock lock(mutex_);
  auto it = counts_.find(event);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

bool EventInterest::wanted(const std::string& event) const {
  std::shared_lock lock(mutex_);
  return counts_.count(event) != 0;
}

}  // namespace kv::shell::gtk
