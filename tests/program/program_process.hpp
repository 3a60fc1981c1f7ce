#pragma once
// One start of the real program, with this process's HOME and XDG folders, its output going to a
// log file that the test reads as it grows: on a bare X display with a session bus and a Secret
// Service of its own (tests/support/desktop/desktop.sh with x11 --bare), or inside a desktop
// session the test started (desktop_session.hpp; the session's bus and keyring; on sway the
// program runs as the session's user: hand it the home first, desktop.own(home.root())). The
// program itself (not the X server, the bus or the keyring around it) can be killed at any moment.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patience.hpp"

namespace kv::test {

class DesktopSession;

class ProgramProcess {
 public:
  // `wrapper`: a command (with its arguments) the run starts the program through, inside the run's
  // bus, e.g. a notification server that then runs the program. `env`: NAME=value entries added
  // to the program's environment (after the ones a run drops, such as KV_TEST_SCRIPT).
  // `desktop`: the session to start it in (it must outlive the run); none: a display of its own.
  ProgramProcess(const std::filesystem::path& program, const std::filesystem::path& log_file,
                 std::vector<std::string> wrapper = {}, std::vector<std::string> env = {},
                 const DesktopSession* desktop = nullptr);
  ~ProgramProcess();  // ends whatever is left of the run
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // The program's own process id, once the wrappers have started it; none on timeout.
  std::optional<pid_t> program_pid(std::chrono::milliseconds timeout);
  // Waits until a log line holding `text` has been written; true when it has.
  bool wait_for_log(std::string_view text, std::chrono::milliseconds timeout);
  // Everything the program has logged so far (standard output and error).
  const std::string& log();
  // Bytes the program has read so far (/proc/<pid>/io rchar; pread of the upload counts); 0 when gone.
  uint64_t bytes_read();
  // SIGKILL to the program alone; then the wrappers tidy up the X server and the bus. True when
  // the program was still running.
  bool kill_program();
  // Sends `signal` to the program alone; true when it was still running.
  bool signal_program(int signal);
  // Ends the run's X server, as the end of a desktop session does; true when one was running
  // (a run of its own display only: a desktop session is ended by its stop()).
  bool end_display();
  // Waits for the wrappers to end, then ends anything of the run left over.
  void finish(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // How the wrappers ended, which is how the program ended ("exit 0", "signal 9"), once finished.
  std::string wrapper_exit() const;
  // The program's own exit status (128 + the signal that ended it), once it has ended.
  std::optional<int> program_exit();

 private:
  std::filesystem::path program_, log_file_;
  pid_t wrapper_ = -1;  // desktop.sh, the leader of the run's process group
  std::optional<pid_t> program_pid_;
  bool finished_ = false;
  int wrapper_status_ = 0;
  std::string log_;
  uint64_t log_offset_ = 0;
};

// The end of a run's log, for a failure message.
inline std::string log_tail(const std::string& log, size_t n = 4000) {
  return log.size() > n ? log.substr(log.size() - n) : log;
}

}  // namespace kv::test
