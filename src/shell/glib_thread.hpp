#pragma once
// A thread that runs a GLib main loop on a context of its own (pushed as its thread-default
// context), so that D-Bus objects and their signals live there instead of on a shared thread.
#include <functional>
#include <future>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace kv::shell {

class GlibThread {
 public:
  explicit GlibThread(std::string name);
  ~GlibThread();  // stops the loop and joins; work not yet run is dropped
  GlibThread(const GlibThread&) = delete;
  GlibThread& operator=(const GlibThread&) = delete;

  GMainContext* context() const { return context_; }
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Queues fn to run on the thread, in order; fire-and-forget.
  void post(std::function<void()> fn);
  // Runs fn on the thread and waits for its result (inline when already on it).
  template <class F>
  auto call(F fn) -> decltype(fn()) {
    if (on_thread()) return fn();
    using R = decltype(fn());
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    post([fn = std::move(fn), done]() mutable {
      if constexpr (std::is_void_v<R>) {
        fn();
        done->set_value();
      } else {
        done->set_value(fn());
      }
    });
    return result.get();
  }

 private:
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace kv::shell
