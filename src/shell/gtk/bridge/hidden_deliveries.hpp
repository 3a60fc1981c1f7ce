#pragma once
// When a window's page gets its deliveries: at once, or, while the window is hidden and its options
// ask for it (WindowOptions::hidden_events_every_ms), gathered in their order and sent together in
// one call at the end of a period, so that a page nobody sees is not woken for each. The window keeps
// the clock: a timer of every_ms() while period_running(), which calls due() when it fires.
#include <cstddef>
#include <vector>

#include "shell/gtk/bridge/page_events.hpp"

namespace kv::shell::gtk {

class HiddenDeliveries {
 public:
  using Delivery = PageEvents::Delivery;
  // The calls into the page that go out now, in this order.
  struct Calls {
    std::vector<Delivery> together;  // one deliverAll call (none when empty), made first
    std::vector<Delivery> each;      // then one deliver call for each
  };

  // every_ms 0: nothing is ever gathered.
  explicit HiddenDeliveries(int every_ms) : every_ms_(every_ms) {}

  int every_ms() const { return every_ms_; }
  // From the first record gathered until what was gathered went out (or the window was gone).
  bool period_running() const { return period_running_; }
  size_t gathered() const { return gathered_.size(); }

  // Deliveries for the page: gathered while the window is hidden (starting a period when none
  // runs); otherwise they go out one call each, after whatever was gathered.
  Calls send(std::vector<Delivery> out, bool visible);
  // The period ended: what was gathered goes out as one call.
  Calls due() { return release(); }
  // The window was shown: what was gathered goes out at once, before anything newer.
  Calls shown() { return release(); }
  // A new document has none of the old page's callbacks: what was gathered for them is dropped.
  // A running period runs on, so the next gathered call still waits for its end.
  void new_document() { gathered_.clear(); }
  // The window is gone: what was gathered is dropped and nothing goes out any more.
  void close();

 private:
  Calls release();

  int every_ms_;
  std::vector<Delivery> gathered_;
  bool period_running_ = false;
  bool closed_ = false;
};

}  // namespace kv::shell::gtk
