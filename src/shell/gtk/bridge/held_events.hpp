#pragma once
// The events a page must not miss while it starts. Its window names them; until the page listens
// to every one of them, those that reach the window wait here, in the order they came, and go to
// the page once its last listener is registered.
#include <nlohmann/json.hpp>

#include <deque>
#include <string>
#include <vector>

#include "shell/gtk/bridge/event_listeners.hpp"

namespace kv::shell::gtk {

struct HeldEvent {
  std::string event;
  nlohmann::ordered_json payload;
  std::string source_label;  // empty: an application event
};

class HeldEvents {
 public:
  // At most this many wait; beyond it the oldest one goes (a page that never starts holds no more).
  static constexpr size_t kMaxHeld = 32;

  explicit HeldEvents(std::vector<std::string> awaited) : awaited_(std::move(awaited)) {}

  // True when the page has a listener for every awaited event (always true with none awaited).
  bool page_listens(const EventListeners& listeners) const;
  // Keeps the event and answers true when it must wait: it is awaited and the page still lacks
  // one of the awaited listeners. Otherwise answers false and keeps nothing.
  bool hold(const EventListeners& listeners, const std::string& event, const nlohmann::ordered_json& payload,
            const std::string& source_label);
  // Once the page listens to them all: the events held so far, oldest first (and forgets them).
  std::vector<HeldEvent> release(const EventListeners& listeners);
  size_t size() const { return held_.size(); }

 private:
  bool awaited(const std::string& event) const;

  std::vector<std::string> awaited_;
  std::deque<HeldEvent> held_;
};

}  // namespace kv::shell::gtk
