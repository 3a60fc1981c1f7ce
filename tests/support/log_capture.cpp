#include "log_capture.hpp"

namespace kv::test {

LogCapture::LogCapture(std::string_view filter) {
  log::install(log::Filter::parse_lenient(filter), false, [this](const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  });
}

LogCapture::~LogCapture() { log::install(log::Filter::parse_lenient("off"), false); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

size_t LogCapture::count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto& l : lines_) n += l.find(text) != std::string::npos;
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace kv::test
