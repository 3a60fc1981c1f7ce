#include "shell/gtk/bridge/event_interest.hpp"

#include <mutex>
#include "support/wake_path.hpp"

namespace kv::shell::gtk {
namespace {
std::atomic<uint64_t> g_versions{0};
uint64_t new_version() { return g_versions.fetch_add(1, std::memory_order_relaxed) + 1; }

// The last answer a thread got: for which instance, at which version, about which name.
struct AskedLast {
  uint64_t version = 0;
  std::string event;
  bool wanted = false;
};
thread_local AskedLast t_asked;
}  // namespace

EventInterest::EventInterest() : version_(new_version()) {}

void EventInterest::add(const std::string& event) {
  std::unique_lock lock(mutex_);
  ++counts_[event];
  version_.store(new_version(), std::memory_order_release);
}

void EventInterest::remove(const std::string& event) {
  std::unique_lock lock(mutex_);
  auto it = counts_.find(event);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
  version_.store(new_version(), std::memory_order_release);
}

KV_WAKE_PATH bool EventInterest::wanted(const std::string& event) const {
  // Read before the lock: a change after it leaves a newer version, so the answer is asked again.
  const uint64_t version = version_.load(std::memory_order_acquire);
  if (t_asked.version == version && t_asked.event == event) return t_asked.wanted;
  bool wanted;
  {
    std::shared_lock lock(mutex_);
    wanted = counts_.count(event) != 0;
  }
  t_asked.version = version;
  t_asked.event = event;
  t_asked.wanted = wanted;
  return wanted;
}

}  // namespace kv::shell::gtk
