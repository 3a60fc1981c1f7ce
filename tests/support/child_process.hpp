#pragma once
// A child process for tests: spawned with its own arguments, environment changes and working
// folder; its standard output (and, when asked, its standard error) is read line by line with a
// timeout.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patience.hpp"

namespace kv::test {

class ChildProcess {
 public:
  struct Options {
    std::filesystem::path cwd;                              // empty: the test's own
    std::map<std::string, std::optional<std::string>> env;  // a value sets, none removes
    bool stderr_too = false;                                // standard error is read with standard output
  };
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options);
  ChildProcess(const std::string& program, const std::vector<std::string>& args)
      : ChildProcess(program, args, Options{}) {}
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of standard output (without the newline); none at end of output or timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kPatience);
  // Closes the child's standard input.
  void close_stdin();
  void kill(int signal);
  // Waits for the end: the exit code, or 128 + signal; none on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = kPatience);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, in_fd_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace kv::test
