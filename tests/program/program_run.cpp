/*
 * Runs the program once and gathers what it left. `run_program` lays the page script in a fresh
 * `TempHome`, builds the command through `client_launch` and spawns it in a process group of its
 * own, with standard output and error in files. It then polls until the wrapper exits or the
 * deadline passes, reads both files, and takes the test hook's report from standard output.
 * `run_problem` reduces a finished `ProgramRun` to one failure text, empty when the run is clean.
 */
#include "program_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "desktop_session.hpp"
#include "temp_home.hpp"

namespace kv::test {
namespace {
// Standard output lines starting with this prefix carry the report as JSON after it.
constexpr std::string_view kResultPrefix = "KV_TEST_RESULT ";

// Splits on '\n' with getline. A trailing newline adds no empty entry: "a\nb\n" gives {"a", "b"},
// and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
}  // namespace

// Checks run in this order and the first match wins. A timed-out run keeps `exit_code` at -1, so
// the timeout must be checked first or it would read as "exit code -1".
std::string run_problem(const ProgramRun& run) {
  if (run.timed_out) return "timed out; stderr:\n" + run.err;
  if (run.exit_code != 0) return "exit code " + std::to_string(run.exit_code) + "; stderr:\n" + run.err;
  if (!run.report.is_object()) return "no report; stderr:\n" + run.err;
  if (run.report.contains("error")) return run.report.dump();
  const auto& result = run.report["result"];
  // Only an object result with a "failed" key counts as a failure; a string or number result
  // passes.
  if (result.is_object() && result.contains("failed")) return result.dump();
  return "";
}

ProgramRun run_program(const std::string& script, std::chrono::seconds timeout,
                       const std::function<void(const TempHome&)>& prepare, const ProgramLaunch& launch) {
  // `prepare` runs before the script is written, so a page-script.js it lays here is overwritten.
  TempHome home;  // HOME, XDG_* of this process, inherited by the program
  if (prepare) prepare(home);
  auto script_file = home.root() / "page-script.js";
  write_file(script_file, script);
  auto out_file = home.root() / "stdout.txt", err_file = home.root() / "stderr.txt";

  // KV_TEST_SCRIPT comes first and the caller's `launch.env` entries follow it.
  std::vector<std::string> extra = {"KV_TEST_SCRIPT=" + script_file.string()};
  extra.insert(extra.end(), launch.env.begin(), launch.env.end());
  std::vector<std::string> command = launch.wrapper;
  command.push_back(KV_PROGRAM);
  auto line = client_launch(launch.desktop, command, extra);
  // The pointers point into `line`'s strings, which live until the spawn below. The trailing
  // nullptr ends each array, as exec requires.
  std::vector<char*> envp;
  for (auto& s : line.env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& s : line.argv) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new group with its own pid, so `kill(-pid)` on timeout
  // reaches everything the run started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);

  ProgramRun run;
  // A failed spawn leaves `exit_code` at -1, so `run_problem` reports "exit code -1;
  // stderr:\ncannot start desktop.sh".
  if (rc != 0) {
    run.err = "cannot start desktop.sh";
    return run;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Polls every 50 ms, so a run may be noticed up to that late. The same loop reaps the wrapper
    // so no zombie remains.
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      run.timed_out = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Only a normal exit sets the code. A wrapper ended by a signal keeps -1, which `run_problem`
  // reports as a failure.
  if (!run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out_lines = lines_of(read_file(out_file));
  run.err = read_file(err_file);
  // Every prefixed line is parsed and the last one wins. With exceptions off, bad JSON parses to a
  // discarded value that is no object, so `run_problem` says "no report".
  for (const auto& l : run.out_lines)
    if (l.starts_with(kResultPrefix))
      run.report = nlohmann::json::parse(l.substr(kResultPrefix.size()), nullptr, false);
  return run;
}

}  // namespace kv::test
