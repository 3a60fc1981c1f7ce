#pragma once
// A set of session names under one lock. A name claimed is never claimed a second time until it is
// released, so one session is never waited for, or uploaded, twice at once.
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace kv {

class SessionNameSet {
 public:
  // Inserts the name; false when it is already there. The lock covers one test-and-insert.
  bool try_claim(const std::string& name);
  void release(const std::string& name);
  bool contains(const std::string& name) const;
  std::vector<std::string> names() const;
  // Leaves out of `items` every one whose name (name_of(item)) is in the set, under one hold of
  // the lock and without copying the set.
  template <class T, class NameOf>
  void leave_out_held(std::vector<T>& items, NameOf name_of) const {
    std::lock_guard lock(mutex_);
    std::erase_if(items, [&](const T& item) { return names_.count(name_of(item)) > 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> names_;
};

}  // namespace kv
