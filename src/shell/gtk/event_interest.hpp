#pragma once
// The event names that some page of the application takes: one count per listener and per name a
// window holds for its page's start. An emitted event whose name no page takes is dropped where it
// is emitted, so it never wakes the main thread. Pages change it on the main thread; any thread asks.
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace kv::shell::gtk {

class EventInterest {
 public:
  void add(const std::string& event);
  // Takes back one add of the same name.
  void remove(const std::string& event);
  bool wanted(const std::string& event) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, unsigned> counts_;
};

}  // namespace kv::shell::gtk
