#pragma once
// Runs the real program under `on-display.sh dbus-run-session` in a private HOME, with a page
// script for its test hook, and collects what it wrote.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

struct ProgramRun {
  int exit_code = -1;
  bool timed_out = false;
  std::vector<std::string> out_lines;  // standard output
  std::string err;                     // standard error
  nlohmann::json report;               // the test hook's KV_TEST_RESULT record (null: none)
};

class TempHome;

// How the program is started beyond the usual: more environment entries ("NAME=value"), and a
// command run inside the display and the session bus that starts the program itself (its
// arguments, to which the program's path is added last).
struct ProgramLaunch {
  std::vector<std::string> env;
  std::vector<std::string> wrapper;
};

// Empty when the program ran to the page script's answer and exited with 0; otherwise what
// went wrong instead (a timeout, the exit code, no report, the script's error or its "failed").
std::string run_problem(const ProgramRun& run);

// `script` is the body of an async function run in window `main`'s page once it has loaded;
// `prepare` may lay files into the private HOME before the program starts.
ProgramRun run_program(const std::string& script, std::chrono::seconds timeout = std::chrono::seconds(90),
                       const std::function<void(const TempHome&)>& prepare = {}, const ProgramLaunch& launch = {});

}  // namespace kv::test
