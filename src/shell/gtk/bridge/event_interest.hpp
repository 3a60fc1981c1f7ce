#pragma once
// The event names that some page of the application takes: one count per listener and per name a
// window holds for its page's start. An emitted event whose name no page takes is dropped where it
// is emitted, so it never wakes the main thread. Pages change it on the main thread; any thread asks.
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace kv::shell::gtk {

class EventInterest {
 public:
  EventInterest();
  void add(const std::string& event);
  // Takes back one add of the same name.
  void remove(const std::string& event);
  // A thread that asks about the same name again while nothing changed (a loop's event on every
  // tick) gets the answer it had, without the lock.
  bool wanted(const std::string& event) const;

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, unsigned> counts_;
  // Changed with every add and remove; values are never used twice in the process, so an answer
  // kept for one instance never passes for another's.
  std::atomic<uint64_t> version_;
};

}  // namespace kv::shell::gtk
