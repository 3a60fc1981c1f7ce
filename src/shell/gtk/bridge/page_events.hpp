#pragma once
// The events of one window's page: the listeners it registered, the events held while it starts
// (see WindowOptions::awaited_events), and its share of the application's EventInterest, which it
// keeps equal to what the page takes: one count per listener and per awaited name.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "shell/gtk/bridge/event_interest.hpp"
#include "shell/gtk/bridge/event_listeners.hpp"
#include "shell/gtk/bridge/held_events.hpp"

namespace kv::shell::gtk {

class PageEvents {
 public:
  // One record for one of the page's callbacks.
  struct Delivery {
    int handler = 0;
    std::string record;
  };

  PageEvents(EventInterest& interest, std::vector<std::string> awaited);
  ~PageEvents() { close(); }
  PageEvents(const PageEvents&) = delete;
  PageEvents& operator=(const PageEvents&) = delete;

  const EventListeners& listeners() const { return listeners_; }
  // Registers a listener; answers what goes out now: the held events, once the page takes them all.
  std::vector<Delivery> add_listener(EventListener listener);
  bool remove_listener(const std::string& event, long id);
  // A new document: none of the old page's listeners remain (awaited names stay awaited).
  void clear_listeners();
  // What goes out for one event now: nothing while it is held or when no listener takes it.
  std::vector<Delivery> route(const std::string& event, const nlohmann::ordered_json& payload,
                              const std::string& source_label);
  // The window is gone: the page takes nothing any more. Later calls change nothing.
  void close();

 private:
  EventInterest& interest_;
  std::vector<std::string> awaited_;
  EventListeners listeners_;
  HeldEvents held_;
  bool closed_ = false;
};

}  // namespace kv::shell::gtk
