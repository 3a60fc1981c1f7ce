/*
 * Keeps one steady timer for every upload a worker runs. begin records the running upload's
 * deadline and signal and sets the timer earlier only when needed. came either sets the timer
 * again for a later deadline or emits terminal cancellation, and end clears the running upload and
 * reports whether its deadline fired. The state sits in Shared, held by shared_ptr so that a
 * pending wait's handler keeps it alive after the UploadLimit is gone.
 */
#include "providers/engine/upload_limit.hpp"

namespace kv {

struct UploadLimit::Shared : std::enable_shared_from_this<Shared> {
  explicit Shared(asio::any_io_executor ex) : timer(std::move(ex)) {}

  // Under the lock: the timer set for `deadline` unless it comes sooner already.
  void arm(Clock::time_point deadline) {
    // The timer already comes at or before this deadline, so it is left alone and came sets it
    // again later; for example, armed for 10 s with a new deadline of 30 s returns here.
    if (armed_for && *armed_for <= deadline) return;
    armed_for = deadline;
    // Each arm, and the destructor, bumps generation, so the handler of a replaced or stopped wait
    // sees a stale number and does nothing.
    const uint64_t set = ++generation;
    timer.expires_at(deadline);  // a wait set for later ends as cancelled
    timer.async_wait([self = shared_from_this(), set](asio::error_code ec) { self->came(ec, set); });
  }

  void came(asio::error_code ec, uint64_t set) {
    std::lock_guard lock(mutex);
    if (ec || set != generation) return;  // set again since, or stopped
    armed_for.reset();
    if (!running) return;
    // The timer was set for an earlier upload's deadline, so it waits again for this upload's own
    // deadline.
    if (Clock::now() < running->deadline) return arm(running->deadline);
    running->reached = true;
    running->signal->emit(asio::cancellation_type::terminal);
  }

  struct Running {
    Clock::time_point deadline;
    asio::cancellation_signal* signal;
    bool reached = false;
  };

  std::mutex mutex;
  asio::steady_timer timer;
  std::optional<Clock::time_point> armed_for;
  uint64_t generation = 0;
  std::optional<Running> running;
};

UploadLimit::UploadLimit(asio::any_io_executor ex) : shared_(std::make_shared<Shared>(std::move(ex))) {}

UploadLimit::~UploadLimit() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->generation;
  shared_->timer.cancel();
}

void UploadLimit::begin(Clock::time_point deadline, asio::cancellation_signal& signal) {
  std::lock_guard lock(shared_->mutex);
  shared_->running = Shared::Running{deadline, &signal};
  shared_->arm(deadline);
}

bool UploadLimit::end() {
  std::lock_guard lock(shared_->mutex);
  const bool reached = shared_->running && shared_->running->reached;
  shared_->running.reset();
  return reached;
}

}  // namespace kv
