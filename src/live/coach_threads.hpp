#pragma once
// The live coach's threads and their owner: the loop thread and the one-shot "live:status"
// repeats. Both hold the App, so none may outlive it: ending the owner (the runtime's end, or
// the App's end hook) asks the loop to stop, cancels the repeats still waiting and joins every
// thread. A fresh start joins the loop thread of the run before it, which has cleared `running`
// by then and has only its last steps left.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kv::shell {
class App;
}

namespace kv::live {

class CoachThreads : public std::enable_shared_from_this<CoachThreads> {
 public:
  explicit CoachThreads(std::shared_ptr<std::atomic<bool>> stop_requested);
  ~CoachThreads();  // end()
  CoachThreads(const CoachThreads&) = delete;
  CoachThreads& operator=(const CoachThreads&) = delete;

  // Ends this owner with `app` (an end hook, registered once per App).
  void end_with(shell::App& app);
  // Starts the loop thread once the previous one has been joined. False once ended.
  bool start_loop(std::function<void()> body);
  // Joins the loop thread, when there is one (call it once `running` is clear: it is ending).
  void join_loop();
  // Runs `fire` on a thread of its own after `delay`, unless the owner ends first. False once
  // ended.
  bool repeat_after(std::chrono::milliseconds delay, std::function<void()> fire);
  // Sets the stop flag, cancels the waiting repeats and joins every thread; later starts are
  // refused. Never called from one of these threads.
  void end();
  bool ended() const;

 private:
  struct Repeat {
    std::thread thread;
    bool done = false;
  };

  std::shared_ptr<std::atomic<bool>> stop_requested_;
  std::mutex start_mutex_;  // a start in progress finishes before an end takes the threads
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread loop_;
  std::list<Repeat> repeats_;
  const shell::App* bound_ = nullptr;
};

}  // namespace kv::live
