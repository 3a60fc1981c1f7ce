/*
 * Holds awaited events back until the page listens to every awaited name, then gives them up
 * oldest first.
 */
#include "shell/gtk/bridge/held_events.hpp"

#include <algorithm>

namespace kv::shell::gtk {

bool HeldEvents::awaited(const std::string& event) const {
  return std::find(awaited_.begin(), awaited_.end(), event) != awaited_.end();
}

bool HeldEvents::page_listens(const EventListeners& listeners) const {
  return std::all_of(awaited_.begin(), awaited_.end(),
                     [&](const std::string& name) { return listeners.listens_to(name); });
}

bool HeldEvents::hold(const EventListeners& listeners, const std::string& event, const nlohmann::ordered_json& payload,
                      const std::string& source_label) {
  // Unawaited names are never kept, and once every awaited listener exists events pass straight
  // through.
  if (!awaited(event) || page_listens(listeners)) return false;
  // At 32 held the oldest is dropped, so the 33rd event leaves the newest 32.
  if (held_.size() == kMaxHeld) held_.pop_front();
  held_.push_back({event, payload, source_label});
  return true;
}

std::vector<HeldEvent> HeldEvents::release(const EventListeners& listeners) {
  // While any awaited listener is missing, held events stay where they are.
  if (held_.empty() || !page_listens(listeners)) return {};
  std::vector<HeldEvent> out(std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
  held_.clear();
  return out;
}

}  // namespace kv::shell::gtk
