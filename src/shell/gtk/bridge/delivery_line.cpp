/*
 * Keeps at most one numbered call in the page: send either hands out a call or appends to the
 * waiting list, and done with the current number sends everything that waited as the next call.
 */
#include "shell/gtk/bridge/delivery_line.hpp"

#include <iterator>
#include <utility>

namespace kv::shell::gtk {

DeliveryLine::Call DeliveryLine::send(std::vector<Delivery> out) {
  if (closed_ || out.empty()) return {};
  if (busy()) {
    waiting_.insert(waiting_.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    return {};
  }
  return make(std::move(out));
}

DeliveryLine::Call DeliveryLine::done(std::uint64_t number) {
  // make numbers calls from 1, so 0 is never a call; after new_document, done(3) for an old call
  // is ignored.
  if (closed_ || number == 0 || number != in_page_) return {};
  in_page_ = 0;
  if (waiting_.empty()) return {};
  return make(std::exchange(waiting_, {}));
}

void DeliveryLine::new_document() {
  waiting_.clear();
  in_page_ = 0;
}

void DeliveryLine::close() {
  closed_ = true;
  waiting_.clear();
  in_page_ = 0;
}

DeliveryLine::Call DeliveryLine::make(std::vector<Delivery> deliveries) {
  in_page_ = ++made_;
  return {std::move(deliveries), in_page_};
}

}  // namespace kv::shell::gtk
