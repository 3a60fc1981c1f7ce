#pragma once
// Fixed-schedule ticks on a clock that keeps counting while the machine sleeps: the first tick is
// immediate, each next deadline is the previous one plus the period, and late ticks fire at once.
#include <time.h>

#include <chrono>

#include "runtime/runtime.hpp"

namespace kv::rt {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

// Waits at most a second at a time, so a deadline passed during a suspend is seen soon after resume.
struct BootClockWaitTraits {
  static BootClock::duration to_wait_duration(const BootClock::duration& d) {
    return std::min<BootClock::duration>(d, std::chrono::seconds(1));
  }
  static BootClock::duration to_wait_duration(const BootClock::time_point& t) {
    return to_wait_duration(t - BootClock::now());
  }
};

using BootTimer = asio::basic_waitable_timer<BootClock, BootClockWaitTraits>;

class Interval {
 public:
  Interval(asio::any_io_executor ex, std::chrono::nanoseconds period)
      : timer_(ex), period_(period), next_(BootClock::now()) {}
  // Completes at the next deadline (at once for the first tick or a late one). A cancelled wait
  // keeps its deadline for the next call.
  Task<void> tick() {
    timer_.expires_at(next_);
    co_await timer_.async_wait(asio::use_awaitable);
    next_ += period_;
  }
  void cancel() { timer_.cancel(); }
  // The deadline the next tick waits for (in the past: it completes at once).
  BootClock::time_point next_deadline() const { return next_; }

 private:
  BootTimer timer_;
  std::chrono::nanoseconds period_;
  BootClock::time_point next_;
};
}  // namespace kv::rt
