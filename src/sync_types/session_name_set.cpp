/*
 * Each method holds the one mutex for its whole body, so no call sees another's change half done.
 */
#include "sync_types/session_name_set.hpp"

namespace kv {

bool SessionNameSet::try_claim(const std::string& name) {
  std::lock_guard lock(mutex_);
  // insert's second member is false for a duplicate, so of two callers claiming the same name only
  // the first gets true.
  return names_.insert(name).second;
}

void SessionNameSet::release(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.erase(name);
}

bool SessionNameSet::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.count(name) != 0;
}

size_t SessionNameSet::size() const {
  std::lock_guard lock(mutex_);
  return names_.size();
}

std::vector<std::string> SessionNameSet::names() const {
  std::lock_guard lock(mutex_);
  // A snapshot copy, in the unordered_set's order, not claim order.
  return {names_.begin(), names_.end()};
}

}  // namespace kv
