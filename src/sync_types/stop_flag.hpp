#pragma once
// The stop flags that the provider reload hands the providers it starts.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace kv {

// A stop flag shared by the provider reload and the one provider it stops: false while the
// provider should run, set to true once to stop it. A provider that waits for something else
// (the watcher for its next batch) asks to be woken when it is set, instead of looking at it
// every so often.
class StopSignal {
 public:
  class Subscription;

  bool load() const { return stopped_.load(); }
  // Setting it to true calls each waker, once, on the calling thread.
  void store(bool stopped);
  // `wake` runs when the flag is set (at once when it already is), until the answer goes; it
  // must be short and must not touch this flag. Once the answer is gone, `wake` never runs again.
  [[nodiscard]] std::unique_ptr<Subscription> on_stop(std::function<void()> wake);

 private:
  using Wakers = std::list<std::function<void()>>;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;  // held while the wakers run
  Wakers wakers_;
};

class StopSignal::Subscription {
 public:
  Subscription(StopSignal& signal, Wakers::iterator it) : signal_(signal), it_(it) {}
  ~Subscription();
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  StopSignal& signal_;
  Wakers::iterator it_;
};

using StopFlag = std::shared_ptr<StopSignal>;
inline StopFlag make_stop_flag() { return std::make_shared<StopSignal>(); }

// The stop flags of the running providers, in this order: ACC, iRacing, AMS2.
struct ProviderStopFlags {
  StopFlag acc;
  StopFlag iracing;
  StopFlag ams2;
};

}  // namespace kv
