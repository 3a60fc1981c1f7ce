#pragma once
// Captures the program's log output (standard output) for the length of one test, with every
// level let through (or what `filter` lets through), so a test can wait for a line and count lines.
// When the test fails, the whole capture (the failure reports the test framework wrote meanwhile
// included, also those from before a clear()) goes to standard error.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "patience.hpp"

namespace kv::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What was logged since the start (or the last clear()).
  std::string text() const;
  std::vector<std::string> lines() const;
  // The lines without their leading time stamp ("LEVEL target: message").
  std::vector<std::string> messages() const;
  // Forgets what was captured so far, for text() and the look-ups; a failing test still shows it.
  void clear();
  size_t count(std::string_view needle) const;
  bool contains(std::string_view needle) const { return count(needle) > 0; }
  // Waits until `needle` has been logged `times` times, or the timeout passes.
  bool wait_for(std::string_view needle, std::chrono::milliseconds timeout = kPatience, size_t times = 1) const;

 private:
  std::string whole() const;  // everything captured, clear() or not

  int saved_stdout_ = -1;
  size_t offset_ = 0;
  std::filesystem::path path_;
};

}  // namespace kv::test
