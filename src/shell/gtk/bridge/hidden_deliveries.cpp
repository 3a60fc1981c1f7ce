/*
 * Decides for each send whether deliveries go out now or gather for a hidden window; whenever
 * anything goes out, the gathered batch goes first.
 */
#include "shell/gtk/bridge/hidden_deliveries.hpp"

#include <iterator>
#include <utility>

namespace kv::shell::gtk {

HiddenDeliveries::Calls HiddenDeliveries::send(std::vector<Delivery> out, bool visible) {
  if (closed_ || out.empty()) return {};
  // every_ms 0 turns gathering off, so hidden windows get deliveries at once as well.
  if (every_ms_ > 0 && !visible) {
    gathered_.insert(gathered_.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    period_running_ = true;
    return {};
  }
  // A visible send also sends what gathered while hidden and ends the period, so older deliveries
  // stay ahead.
  Calls calls = release();
  calls.each = std::move(out);
  return calls;
}

HiddenDeliveries::Calls HiddenDeliveries::release() {
  period_running_ = false;
  Calls calls;
  calls.together = std::exchange(gathered_, {});
  return calls;
}

void HiddenDeliveries::close() {
  closed_ = true;
  period_running_ = false;
  gathered_.clear();
}

}  // namespace kv::shell::gtk
