/*
 * Owns the coach's loop thread and its delayed one-shot threads behind one mutex and one condition
 * variable. end sets the stop flag and wakes the repeats still waiting, then joins them and the
 * loop. start_mutex_ makes a start or join finish before an end collects the threads.
 */
#include "live/coach_threads.hpp"

#include <system_error>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace kv::live {
namespace {

// A thread the coach cannot do without; one that cannot be created ends the process.
template <class F>
std::thread make_thread(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    // Thread creation failure ends the process, with the system error text after the prefix.
    rt::die(std::string("live coach thread: ") + e.what());
  }
}

}  // namespace

CoachThreads::CoachThreads(std::shared_ptr<std::atomic<bool>> stop_requested)
    : stop_requested_(std::move(stop_requested)) {}

CoachThreads::~CoachThreads() { end(); }

void CoachThreads::end_with(shell::App& app) {
  {
    std::lock_guard lock(mutex_);
    // Binding to the same App again returns early, so no second end hook is added.
    if (bound_ == &app) return;
    bound_ = &app;
  }
  // The hook holds only a weak reference, so it does nothing once the owner is gone.
  app.add_end_hook([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->end();
  });
}

bool CoachThreads::start_loop(std::function<void()> body) {
  std::lock_guard start(start_mutex_);
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    previous = std::move(loop_);
  }
  // The previous loop is joined with mutex_ released, so other calls on this owner are not held up
  // by the join.
  if (previous.joinable()) previous.join();
  std::lock_guard lock(mutex_);
  loop_ = make_thread(std::move(body));
  return true;
}

void CoachThreads::join_loop() {
  std::lock_guard start(start_mutex_);
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::move(loop_);
  }
  if (previous.joinable()) previous.join();
}

bool CoachThreads::repeat_after(std::chrono::milliseconds delay, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  // The repeats that have fired are joined here, so the list stays short.
  for (auto it = repeats_.begin(); it != repeats_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = repeats_.erase(it);
  }
  Repeat& r = repeats_.emplace_back();
  // The thread refers to its own list element. std::list keeps element addresses through inserts,
  // erases and splices.
  r.thread = make_thread([this, &r, delay, fire = std::move(fire)] {
    std::unique_lock l(mutex_);
    // The wait returns false only on timeout without an end. `fire` then runs unlocked, and an end
    // that comes first skips it.
    if (!cv_.wait_for(l, delay, [this] { return ended_; })) {
      l.unlock();
      fire();
      l.lock();
    }
    r.done = true;
  });
  return true;
}

void CoachThreads::end() {
  std::lock_guard start(start_mutex_);
  std::thread loop;
  std::list<Repeat> repeats;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    stop_requested_->exchange(true);
    loop = std::move(loop_);
    // The splice moves the elements without relocating them, so the running threads' references
    // stay valid.
    repeats.splice(repeats.end(), repeats_);
  }
  cv_.notify_all();
  for (auto& r : repeats) r.thread.join();
  if (loop.joinable()) loop.join();
}

bool CoachThreads::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

}  // namespace kv::live
