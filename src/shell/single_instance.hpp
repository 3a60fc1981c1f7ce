#pragma once
// One running instance per user: the first process holds a lock file with flock and listens on a
// Unix socket beside it; a later launch hands its arguments and working directory over through
// that socket and ends. No session bus is involved, so it works with or without one.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace kv::shell {

inline constexpr std::string_view kSingleInstanceKey = "io.orvanta.client-sim";

// What a launch hands over: its command-line arguments and its working directory.
struct InstanceLaunch {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const InstanceLaunch&) const = default;
};

struct SingleInstanceOptions {
  std::string key{kSingleInstanceKey};
  // The folder of the lock and the socket; none: $XDG_RUNTIME_DIR when that folder exists, else
  // a private folder "<key>-<uid>" under `fallback_root`.
  std::optional<std::filesystem::path> runtime_dir;
  // None: the user's own cache folder, which no other user can create first (a shared /tmp could).
  std::optional<std::filesystem::path> fallback_root;
  // How long a second launch keeps trying to reach the lock holder.
  std::chrono::milliseconds hand_over_window{1000};
  std::chrono::milliseconds retry_step{25};
  // How long the running instance waits for a connection to deliver its launch; one that takes
  // longer is dropped. Connections are served side by side, so a slow one delays no other.
  std::chrono::milliseconds idle_limit{1000};
};

// The running instance: holds the lock for as long as it lives and owns the listening socket.
class PrimaryInstance {
 public:
  PrimaryInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path,
                  std::chrono::milliseconds idle_limit = std::chrono::milliseconds(1000));
  ~PrimaryInstance();
  PrimaryInstance(const PrimaryInstance&) = delete;
  PrimaryInstance& operator=(const PrimaryInstance&) = delete;

  // Starts the listener thread (once). Every hand-over from a process of this user calls
  // `on_launch` on that thread; hand-overs that arrived before this call are delivered too.
  void listen(std::function<void(InstanceLaunch)> on_launch);
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  struct Connection;
  void serve();
  void accept_all(std::vector<Connection>& open);
  // Reads what a connection has sent so far; false once it is finished with (delivered or dropped).
  bool read_from(Connection& c);
  void deliver(const std::string& bytes);

  int lock_fd_, listen_fd_;
  std::chrono::milliseconds idle_limit_;
  int wake_fd_ = -1;
  std::filesystem::path socket_path_;
  std::function<void(InstanceLaunch)> on_launch_;
  std::thread listener_;
};

struct HandedOver {};
using InstanceRole = std::variant<std::unique_ptr<PrimaryInstance>, HandedOver>;

// Becomes the running instance, or hands `self` to the one that holds the lock. Never becomes
// the running instance while another process holds the lock: when the holder does not take the
// hand-over within the window, the answer is an error.
Result<InstanceRole> acquire_or_hand_over(const SingleInstanceOptions& options, const InstanceLaunch& self);

// The folder that holds the lock and the socket (created and checked when it is the fallback).
Result<std::filesystem::path> instance_dir(const SingleInstanceOptions& options);

// This process's arguments (without the program name) and working directory.
InstanceLaunch current_launch(int argc, char** argv);
// The same, read from /proc/self/cmdline (for callers that were not handed argv).
InstanceLaunch current_launch();

}  // namespace kv::shell
