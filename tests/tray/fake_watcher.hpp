#pragma once
// A StatusNotifierWatcher of the test's own on the session bus: it records the items that
// register, as a desktop's tray host would see them.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "patience.hpp"
#include "shell/glib_thread.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace kv::test {

// A connection of its own to the session bus (not the process-wide one the program uses).
GDBusConnection* private_session_connection();

class FakeWatcher {
 public:
  FakeWatcher();
  ~FakeWatcher();
  // The service name of the next item that registers.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds timeout = kPatience);

  void record(std::string service);

 private:
  shell::GlibThread thread_{"fake-watcher"};
  GDBusConnection* bus_ = nullptr;
  unsigned object_id_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
  size_t taken_ = 0;
};

}  // namespace kv::test
