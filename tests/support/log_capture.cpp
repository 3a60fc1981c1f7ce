#include "log_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/log.hpp"

namespace kv::test {

LogCapture::LogCapture(std::string_view filter) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kv-log-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = tmpl;
  kv::log::flush();  // with the lines kept for their write
  saved_stdout_ = ::dup(STDOUT_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  ::close(fd);
  auto parsed = kv::log::Filter::parse_strict(filter);
  if (!parsed) throw std::invalid_argument("bad log filter: " + std::string(filter));
  kv::log::install(*parsed, false);
}

LogCapture::~LogCapture() {
  kv::log::flush();  // with the lines kept for their write
  // The test framework writes its failure reports to standard output too: hand them all on,
  // those of the rows a table test cleared away included.
  if (::testing::Test::HasFailure()) {
    const std::string captured = whole();
    std::fwrite(captured.data(), 1, captured.size(), stderr);
  }
  ::dup2(saved_stdout_, STDOUT_FILENO);
  ::close(saved_stdout_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::string LogCapture::whole() const {
  kv::log::flush();  // with the lines kept for their write
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string LogCapture::text() const {
  std::string all = whole();
  return offset_ < all.size() ? all.substr(offset_) : std::string();
}

std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> out;
  std::istringstream in(text());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out = lines();
  for (auto& line : out) {
    const auto space = line.find(' ');
    line.erase(0, space == std::string::npos ? 0 : line.find_first_not_of(' ', space));
  }
  return out;
}

void LogCapture::clear() {
  kv::log::flush();  // with the lines kept for their write
  std::error_code ec;
  auto size = std::filesystem::file_size(path_, ec);
  offset_ = ec ? 0 : static_cast<size_t>(size);
}

size_t LogCapture::count(std::string_view needle) const {
  const std::string all = text();
  size_t n = 0;
  for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++n;
  return n;
}

bool LogCapture::wait_for(std::string_view needle, std::chrono::milliseconds timeout, size_t times) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (count(needle) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kv::test
