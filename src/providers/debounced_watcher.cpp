/*
 * Watches one folder through inotify and turns its events into debounced batches of changed paths,
 * read one delivery at a time by the next() coroutine. Parsed events become pending paths stamped
 * with when each was first seen; one timer, set for the oldest, delivers every path whose debounce
 * has elapsed. Deliveries queue in ready_, and cancelling wake_timer_ wakes a waiting next().
 * Callbacks hold shared_from_this(), so the watcher must be made by create().
 */
#include "providers/debounced_watcher.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "path_detect/path_text.hpp"

namespace kv {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Creation, writes, metadata changes (a touched last-write time), renames in and out, removal.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE;

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}
}  // namespace

Result<std::shared_ptr<DebouncedWatcher>> DebouncedWatcher::create(asio::io_context& io,
                                                                   std::chrono::nanoseconds debounce) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return std::make_shared<DebouncedWatcher>(io, fd, debounce);
}

DebouncedWatcher::DebouncedWatcher(asio::io_context& io, int fd, std::chrono::nanoseconds debounce)
    : fd_(io, fd), debounce_timer_(io), wake_timer_(io), debounce_(debounce), buffer_(64 * 1024) {}

Status DebouncedWatcher::watch(const fs::path& folder) {
  if (closed_) return fail("watcher closed");
  int wd = ::inotify_add_watch(fd_.native_handle(), folder.c_str(), kWatchMask | IN_ONLYDIR);
  if (wd < 0) return fail(os_error_text(errno));
  // A later call replaces watch_descriptor_ and folder_; events of the earlier descriptor are then
  // skipped.
  watch_descriptor_ = wd;
  folder_ = folder;
  start_read();
  return ok();
}

void DebouncedWatcher::start_read() {
  fd_.async_read_some(asio::buffer(buffer_),
                      [self = shared_from_this()](const asio::error_code& ec, size_t n) { self->on_read(ec, n); });
}

void DebouncedWatcher::on_read(const asio::error_code& ec, size_t n) {
  if (closed_) return;
  // An error delivers its text and then Closed, and no further read is started.
  if (ec) {
    deliver({WatchDelivery::Kind::Error,
             {},
             "Error { kind: Io(" + ec.message() + "), paths: [" + quoted_path(folder_) + "] }"});
    closed_ = true;
    deliver({WatchDelivery::Kind::Closed, {}, {}});
    return;
  }
  size_t offset = 0;
  // Events lie back to back, each a header followed by len name bytes; the header is copied out of
  // the byte buffer. With len 16 the next event starts 16 bytes after this header.
  while (offset + sizeof(inotify_event) <= n) {
    inotify_event event;
    std::memcpy(&event, buffer_.data() + offset, sizeof(event));
    const char* name = buffer_.data() + offset + sizeof(inotify_event);
    offset += sizeof(inotify_event) + event.len;
    if (event.mask & IN_Q_OVERFLOW) {
      deliver({WatchDelivery::Kind::Error, {}, "Error { kind: QueueOverflow, paths: [] }"});
      continue;
    }
    // Events with no name concern the folder itself and are dropped; the name is NUL-padded, so
    // strnlen trims it.
    if (event.wd != watch_descriptor_ || event.len == 0) continue;
    note_change(folder_ / std::string(name, ::strnlen(name, event.len)));
  }
  start_read();
}

void DebouncedWatcher::note_change(fs::path path) {
  for (const auto& p : pending_)
    if (p.path == path) return;  // its report is already due
  pending_.push_back({std::move(path), Clock::now()});
  // The timer is armed only when the list was empty; otherwise it is already set for an older
  // path.
  if (pending_.size() == 1) arm_debounce();
}

void DebouncedWatcher::arm_debounce() {
  debounce_timer_.expires_at(pending_.front().since + debounce_);
  debounce_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->on_debounce();
  });
}

void DebouncedWatcher::on_debounce() {
  if (closed_) return;
  const auto now = Clock::now();
  WatchDelivery batch{WatchDelivery::Kind::Batch, {}, {}};
  std::vector<Pending> later;
  for (auto& p : pending_) {
    // With debounce 100 ms and paths first seen at 0 and 60 ms, at 100 ms the first is delivered
    // and the timer is rearmed for 160 ms.
    if (p.since + debounce_ <= now) batch.paths.push_back(std::move(p.path));
    else later.push_back(std::move(p));
  }
  pending_ = std::move(later);
  if (!batch.paths.empty()) deliver(std::move(batch));
  if (!pending_.empty()) arm_debounce();
}

void DebouncedWatcher::deliver(WatchDelivery d) {
  ready_.push_back(std::move(d));
  // Cancelling the wake timer ends a pending wait in next(), which then finds this delivery in
  // ready_.
  wake_timer_.cancel();
}

rt::Task<WatchDelivery> DebouncedWatcher::next(std::optional<std::chrono::nanoseconds> wait) {
  if (ready_.empty() && !closed_) {
    // With no wait the timer is set to the far future, so only a delivery or close() wakes it; a
    // cancelled coroutine throws operation_aborted.
    if (wait) wake_timer_.expires_after(*wait);
    else wake_timer_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await wake_timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) throw asio::system_error(asio::error::operation_aborted);
  }
  if (!ready_.empty()) {
    WatchDelivery d = std::move(ready_.front());
    ready_.pop_front();
    co_return d;
  }
  // Nothing ready here means the wait ran out, or the watcher is closed.
  co_return WatchDelivery{closed_ ? WatchDelivery::Kind::Closed : WatchDelivery::Kind::Timeout, {}, {}};
}

void DebouncedWatcher::close() {
  if (closed_) return;
  closed_ = true;
  debounce_timer_.cancel();
  wake_timer_.cancel();
  asio::error_code ec;
  fd_.close(ec);
}

}  // namespace kv
