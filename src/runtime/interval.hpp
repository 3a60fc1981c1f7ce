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

// A deadline on BootClock, waited for by the kernel (a timerfd on CLOCK_BOOTTIME): one wake at the
// deadline, also when it passed during a suspend, and none before it.
class BootTimer {
 public:
  explicit BootTimer(asio::any_io_executor ex);
  BootTimer(const BootTimer&) = delete;
  BootTimer& operator=(const BootTimer&) = delete;

  // Arms the timer; a deadline in the past is due at once.
  void expires_at(BootClock::time_point deadline);
  // Completes once the deadline has come; a cancelled wait throws operation_aborted.
  Task<void> wait();
  void cancel() { fd_.cancel(); }

 private:
  asio::posix::stream_descriptor fd_;
};

class Interval {
 public:
  Interval(asio::any_io_executor ex, std::chrono::nanoseconds period)
      : timer_(ex), period_(period), next_(BootClock::now()) {}
  // Completes at the next deadline (at once for the first tick or a late one). A cancelled wait
  // keeps its deadline for the next call.
  Task<void> tick() {
    timer_.expires_at(next_);
    co_await timer_.wait();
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
