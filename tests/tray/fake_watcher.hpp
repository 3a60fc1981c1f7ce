#pragma once
// A StatusNotifierWatcher of the test's own on the session bus: it records the items that
// register, as a desktop's tray host would see them.
#include <atomic>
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
  // `host_registered`: its answer to IsStatusNotifierHostRegistered.
  explicit FakeWatcher(bool host_registered = true);
  ~FakeWatcher();
  // The service name of the next item that registers.
  std::optional<std::string> wait_for_item(std::chrono::milliseconds timeout = kPatience);

  void record(std::string service);
  bool host_registered() const { return host_registered_; }
  // Changes its answer and tells of it, as a watcher does when a host registers or goes.
  void set_host_registered(bool registered);

 private:
  shell::GlibThread thread_{"fake-watcher"};
  std::atomic<bool> host_registered_;
  GDBusConnection* bus_ = nullptr;
  unsigned object_id_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
  size_t taken_ = 0;
};

// A name owned on a connection of its own for as long as this lives (a tray host's, kded5's).
class OwnedName {
 public:
  explicit OwnedName(const std::string& name);
  ~OwnedName();

 private:
  GDBusConnection* bus_ = nullptr;
};

}  // namespace kv::test
