#pragma once
// The event listeners one page has registered through plugin:event|listen.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace kv::shell::gtk {

struct EventListener {
  long id = 0;
  std::string event;
  std::optional<std::string> window_label;  // none: {"kind": "Any"}
  int handler = 0;                          // the page's callback id
};

class EventListeners {
 public:
  // Reads {event, target, handler} as the page sends it; the id is the caller's.
  static Result<EventListener> parse(const nlohmann::json& args, long id);
  void add(EventListener l) { listeners_.push_back(std::move(l)); }
  // Removes the listener with that event name and id; false when there is none.
  bool remove(const std::string& event, long id);
  void clear() { listeners_.clear(); }
  const std::vector<EventListener>& all() const { return listeners_; }
  // Whether some listener takes events of that name.
  bool listens_to(const std::string& event) const;
  // The listeners that take `event` from the window `source_label` (empty: an application event,
  // which reaches every listener of that name).
  std::vector<EventListener> matching(const std::string& event, const std::string& source_label) const;
  // The text of the record a listener receives.
  static std::string record(const std::string& event, long listener_id, const nlohmann::ordered_json& payload);

 private:
  std::vector<EventListener> listeners_;
};

}  // namespace kv::shell::gtk
