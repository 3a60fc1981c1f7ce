#pragma once
// Runs the real program under `xvfb-run -a dbus-run-session` in a private HOME, with a page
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

// `script` is the body of an async function run in window `main`'s page once it has loaded;
// `prepare` may lay files into the private HOME before the program starts.
ProgramRun run_program(const std::string& script, std::chrono::seconds timeout = std::chrono::seconds(90),
                       const std::function<void(const TempHome&)>& prepare = {});

}  // namespace kv::test
