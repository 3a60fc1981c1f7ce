#pragma once
// Installs a log output that keeps every line, for tests that check what was logged.
#include <mutex>
#include <string>
#include <vector>

#include "support/log.hpp"

namespace kv::test {

class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace");
  ~LogCapture();
  std::vector<std::string> lines() const;
  // Lines whose message part contains `text`.
  size_t count(std::string_view text) const;
  bool contains(std::string_view text) const { return count(text) > 0; }
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kv::test
