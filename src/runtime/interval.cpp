#include "runtime/interval.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kv::rt {
namespace {
int new_boot_timerfd() {
  int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) throw asio::system_error(asio::error_code(errno, asio::system_category()), "timerfd_create");
  return fd;
}
}  // namespace

BootTimer::BootTimer(asio::any_io_executor ex) : fd_(ex, new_boot_timerfd()) {}

void BootTimer::expires_at(BootClock::time_point deadline) {
  auto ns = deadline.time_since_epoch().count();
  if (ns <= 0) ns = 1;  // an all-zero time would disarm the timer
  itimerspec expiry{};
  expiry.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  expiry.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (::timerfd_settime(fd_.native_handle(), TFD_TIMER_ABSTIME, &expiry, nullptr) != 0)
    throw asio::system_error(asio::error_code(errno, asio::system_category()), "timerfd_settime");
}

Task<void> BootTimer::wait() {
  // A read, not a readiness wait: the reactor tries it at once and only then waits for the
  // descriptor, so an expiry that comes before the wait is queued is never missed.
  uint64_t expirations = 0;
  co_await fd_.async_read_some(asio::buffer(&expirations, sizeof expirations), asio::use_awaitable);
}

}  // namespace kv::rt
