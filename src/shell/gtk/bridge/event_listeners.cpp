/*
 * Reads, keeps and matches one page's event listeners, and writes the JSON record each one
 * receives. parse checks the listen arguments before add keeps the result, and matching filters by
 * event name and by window label.
 */
#include "shell/gtk/bridge/event_listeners.hpp"

#include <algorithm>

namespace kv::shell::gtk {

Result<EventListener> EventListeners::parse(const nlohmann::json& args, long id) {
  EventListener l;
  l.id = id;
  auto ev = args.find("event");
  if (ev == args.end() || !ev->is_string() || ev->get_ref<const std::string&>().empty())
    return fail("invalid args `event` for command `listen`: expected a non-empty string");
  l.event = ev->get<std::string>();
  auto h = args.find("handler");
  // Only an integer handler is accepted; it is read as an int callback id.
  if (h == args.end() || !h->is_number_integer())
    return fail("invalid args `handler` for command `listen`: expected an integer");
  l.handler = h->get<int>();
  auto t = args.find("target");
  // A missing or non-object target leaves the listener unbound, and an object without `kind` also
  // counts as Any.
  if (t != args.end() && t->is_object()) {
    auto kind = t->value("kind", std::string("Any"));
    // All three window kinds bind the listener to the target's label alike.
    if (kind == "Window" || kind == "Webview" || kind == "WebviewWindow") {
      auto lab = t->find("label");
      if (lab == t->end() || !lab->is_string())
        return fail("invalid args `target` for command `listen`: a window target needs a label");
      l.window_label = lab->get<std::string>();
    } else if (kind != "Any") {
      return fail("invalid args `target` for command `listen`: unknown kind `" + kind + "`");
    }
  }
  return l;
}

bool EventListeners::remove(const std::string& event, long id) {
  // Only the first listener with that id and name goes, so one added twice needs two removes.
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const EventListener& l) { return l.id == id && l.event == event; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

bool EventListeners::listens_to(const std::string& event) const {
  return std::any_of(listeners_.begin(), listeners_.end(), [&](const EventListener& l) { return l.event == event; });
}

std::vector<EventListener> EventListeners::matching(const std::string& event, const std::string& source_label) const {
  std::vector<EventListener> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    // An empty source label matches every listener; otherwise a listener bound to another window
    // is skipped, while an unbound one still matches.
    if (!source_label.empty() && l.window_label && *l.window_label != source_label) continue;
    out.push_back(l);
  }
  return out;
}

std::string EventListeners::record(const std::string& event, long listener_id, const nlohmann::ordered_json& payload) {
  // Written around the payload's own text, so the payload is not copied into a record first.
  auto text = [](const nlohmann::ordered_json& j) {
    // Invalid UTF-8 is replaced instead of making dump throw.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  // For event "a", id 7 and payload {"x":1} the record is {"event":"a","id":7,"payload":{"x":1}}.
  return R"({"event":)" + text(event) + R"(,"id":)" + std::to_string(listener_id) + R"(,"payload":)" + text(payload) +
         "}";
}

}  // namespace kv::shell::gtk
