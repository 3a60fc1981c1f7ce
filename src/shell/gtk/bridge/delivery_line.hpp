#pragma once
// A window's deliveries on their way into its page: at most one call in the page at a time. What
// comes while one runs waits here, in its order, and goes out as one call when it is done, so a
// page slower than the events it is sent takes them in a few larger calls instead of a call each
// piling up in WebKit. A page that keeps up gets every delivery at once, as before.
#include <cstdint>
#include <vector>

#include "shell/gtk/bridge/page_events.hpp"

namespace kv::shell::gtk {

class DeliveryLine {
 public:
  using Delivery = PageEvents::Delivery;
  // A call to make now: its deliveries in their order, and the number its end is reported with.
  struct Call {
    std::vector<Delivery> deliveries;
    std::uint64_t number = 0;
  };

  // Deliveries that are due: a call to make now when none is in the page; otherwise they wait
  // (an empty call) behind what already waits.
  Call send(std::vector<Delivery> out);
  // The call `number` is done (answered or failed): what waited meanwhile goes out as one call.
  // The end of a call that was not the last made (one of an earlier document) changes nothing.
  Call done(std::uint64_t number);
  // A new document: what waited was for the old page's callbacks and is dropped; a call of the
  // old document still in the page holds nothing up.
  void new_document();
  // The window is gone: nothing waits and nothing goes out any more.
  void close();

  bool busy() const { return in_page_ != 0; }
  size_t waiting() const { return waiting_.size(); }

 private:
  Call make(std::vector<Delivery> deliveries);

  std::vector<Delivery> waiting_;
  std::uint64_t made_ = 0;     // calls made so far
  std::uint64_t in_page_ = 0;  // the number of the call in the page (0: none)
  bool closed_ = false;
};

}  // namespace kv::shell::gtk
