#pragma once
// A set of session names under one lock. A name claimed is never claimed a second time until it is
// released, so one session is never waited for, or uploaded, twice at once.
#include <cstddef>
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
  size_t size() const;
  // Claims, under one hold of the lock, the name (name_of(item)) of every item that no one holds,
  // and leaves out of `items` the others, also an item whose name an earlier item of the list
  // claimed.
  template <class T, class NameOf>
  void claim_free(std::vector<T>& items, NameOf name_of) {
    std::lock_guard lock(mutex_);
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!names_.insert(name_of(items[i])).second) continue;
      if (kept != i) items[kept] = std::move(items[i]);
      ++kept;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> names_;
};

}  // namespace kv
