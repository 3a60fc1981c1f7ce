#pragma once
// Helpers of the provider tests: a bundle channel read from the test thread, short timings, and
// files with a chosen last-write time.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "providers/folder_watch.hpp"
#include "sync_types/session_bundle.hpp"
#include "temp_home.hpp"

namespace kv::test {

struct BundleInbox {
  asio::io_context io;  // the channel's default executor; never run
  BundleSender sender = std::make_shared<BundleChannel>(io, BUNDLE_CHANNEL_CAPACITY);

  std::optional<SessionBundle> receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::optional<SessionBundle> got;
      sender->try_receive([&](asio::error_code ec, SessionBundle b) {
        if (!ec) got = std::move(b);
      });
      if (got || std::chrono::steady_clock::now() > deadline) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

inline WatchTimings fast_watch() {
  using namespace std::chrono_literals;
  return WatchTimings{50ms, 50ms, 100ms};
}

inline StopFlag new_stop_flag() { return make_stop_flag(); }

// Writes the file and sets its last-write time `age` before now (negative: in the future).
inline void write_aged(const std::filesystem::path& p, const std::string& bytes, std::chrono::seconds age) {
  write_file(p, bytes);
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - age);
}

}  // namespace kv::test
