/*
 * Tracks one page's listeners and the events held while it starts, and mirrors both into the
 * application's shared EventInterest counts. The constructor adds one count per awaited name,
 * which close takes back; add_listener adds one per listener, which remove_listener or
 * clear_listeners take back. Events pass through route, where HeldEvents may keep them, and
 * add_listener lets HeldEvents release them.
 */
#include "shell/gtk/bridge/page_events.hpp"

namespace kv::shell::gtk {

PageEvents::PageEvents(EventInterest& interest, std::vector<std::string> awaited)
    : interest_(interest), awaited_(awaited), held_(std::move(awaited)) {
  for (const auto& name : awaited_) interest_.add(name);
}

std::vector<PageEvents::Delivery> PageEvents::add_listener(EventListener listener) {
  if (closed_) return {};
  interest_.add(listener.event);
  listeners_.add(std::move(listener));
  std::vector<Delivery> out;
  // Released events go back through route, so they reach only the listeners that match them.
  for (const auto& e : held_.release(listeners_)) {
    auto routed = route(e.event, e.payload, e.source_label);
    out.insert(out.end(), std::make_move_iterator(routed.begin()), std::make_move_iterator(routed.end()));
  }
  return out;
}

bool PageEvents::remove_listener(const std::string& event, long id) {
  if (!listeners_.remove(event, id)) return false;
  interest_.remove(event);
  return true;
}

void PageEvents::clear_listeners() {
  for (const auto& l : listeners_.all()) interest_.remove(l.event);
  listeners_.clear();
}

std::vector<PageEvents::Delivery> PageEvents::route(const std::string& event, const nlohmann::ordered_json& payload,
                                                    const std::string& source_label) {
  if (closed_ || held_.hold(listeners_, event, payload, source_label)) return {};
  std::vector<Delivery> out;
  for (const auto& l : listeners_.matching(event, source_label))
    out.push_back({l.handler, EventListeners::record(event, l.id, payload)});
  return out;
}

void PageEvents::close() {
  if (closed_) return;
  closed_ = true;
  clear_listeners();
  for (const auto& name : awaited_) interest_.remove(name);
}

}  // namespace kv::shell::gtk
