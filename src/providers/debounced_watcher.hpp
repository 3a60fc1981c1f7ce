#pragma once
// Change notifications of one folder (not its sub-folders) through inotify, debounced: a changed
// path is reported 2 s (the debounce timeout) after its first unreported change, so a stream of
// writes gives one report per path per timeout. All paths due at one moment come as one batch.
#include <asio.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "support/result.hpp"

namespace kv {

struct WatchDelivery {
  enum class Kind { Batch, Error, Timeout, Closed };
  Kind kind = Kind::Timeout;
  std::vector<std::filesystem::path> paths;  // Batch: in the order of their first change
  std::string error;                         // Error: its diagnostic form
};

class DebouncedWatcher : public std::enable_shared_from_this<DebouncedWatcher> {
 public:
  static Result<std::shared_ptr<DebouncedWatcher>> create(asio::io_context& io, std::chrono::nanoseconds debounce);
  DebouncedWatcher(asio::io_context& io, int fd, std::chrono::nanoseconds debounce);

  // Starts watching the folder itself, non-recursively.
  Status watch(const std::filesystem::path& folder);
  // Waits up to `wait` (none: without a limit) for the next delivery; wake() ends the wait early
  // with Timeout. Only one caller waits at a time. A cancelled caller gets operation_aborted.
  rt::Task<WatchDelivery> next(std::optional<std::chrono::nanoseconds> wait);
  // Ends a wait of next() now (it answers Timeout); without one, nothing happens.
  void wake() { wake_timer_.cancel(); }
  // Stops reading and ends the pending waits; later calls of next() answer Closed.
  void close();

 private:
  void start_read();
  void on_read(const asio::error_code& ec, size_t n);
  void note_change(std::filesystem::path path);
  void arm_debounce();
  void on_debounce();
  void deliver(WatchDelivery d);

  struct Pending {
    std::filesystem::path path;
    std::chrono::steady_clock::time_point since;
  };

  asio::posix::stream_descriptor fd_;
  asio::steady_timer debounce_timer_;
  asio::steady_timer wake_timer_;
  std::chrono::nanoseconds debounce_;
  int watch_descriptor_ = -1;
  std::filesystem::path folder_;
  std::vector<char> buffer_;
  std::vector<Pending> pending_;
  std::deque<WatchDelivery> ready_;
  bool closed_ = false;
};

}  // namespace kv
