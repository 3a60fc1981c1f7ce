#pragma once
// Runs the real program in a private HOME, on a bare X display and a session bus of its own
// (tests/support/desktop/desktop.sh with x11 --bare) or inside a desktop session the test started,
// with a page script for its test hook, and collects what it wrote.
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
class DesktopSession;

// How the program is started beyond the usual: more environment entries ("NAME=value"), a
// command run inside the display and the session bus that starts the program itself (its
// arguments, to which the program's path is added last), and the desktop session to run it in
// (none: a display of its own; on sway `prepare` hands the home to the session's user with
// desktop->own(home.root())).
struct ProgramLaunch {
  std::vector<std::string> env;
  std::vector<std::string> wrapper;
  const DesktopSession* desktop = nullptr;
};

// Empty when the program ran to the page script's answer and exited with 0; otherwise what
// went wrong instead (a timeout, the exit code, no report, the script's error or its "failed").
std::string run_problem(const ProgramRun& run);

// `script` is the body of an async function run in window `main`'s page once it has loaded;
// `prepare` may lay files into the private HOME before the program starts.
ProgramRun run_program(const std::string& script, std::chrono::seconds timeout = std::chrono::seconds(90),
                       const std::function<void(const TempHome&)>& prepare = {}, const ProgramLaunch& launch = {});

}  // namespace kv::test
