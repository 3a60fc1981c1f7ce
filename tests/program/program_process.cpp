#include "program_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "desktop_session.hpp"

namespace kv::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr const char* kExitMark = "KV_PROGRAM_EXIT ";

// A /proc file of a process that may end while it is read: a failed read gives what was read.
std::string read_proc_file(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// The process group of a live process (field 5 of /proc/<pid>/stat, after the command in
// parentheses); none for a zombie, which holds nothing any more.
std::optional<pid_t> process_group_of(const std::string& pid) {
  std::string stat = read_proc_file("/proc/" + pid + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  int ppid = 0, pgrp = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 || state == 'Z')
    return std::nullopt;
  return pgrp;
}

bool is_pid(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The live processes of a group, with the path of their executable.
std::vector<std::pair<pid_t, fs::path>> group_members(pid_t group) {
  std::vector<std::pair<pid_t, fs::path>> out;
  std::error_code ec;
  // Processes come and go while /proc is listed: errors end the listing instead of throwing.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!is_pid(name) || process_group_of(name) != group) continue;
    std::error_code link_ec;
    out.emplace_back(std::stoi(name), fs::read_symlink(it->path() / "exe", link_ec));
  }
  return out;
}
}  // namespace

ProgramProcess::ProgramProcess(const fs::path& program, const fs::path& log_file, std::vector<std::string> wrapper,
                               std::vector<std::string> extra_env, const DesktopSession* desktop)
    : program_(fs::canonical(program)), log_file_(log_file) {
  // On a display of its own, with a Secret Service in the run's HOME, so a sign-in the program
  // stores is kept for the next run (a desktop session has its keyring already); a shell between
  // it and the program writes the program's own exit status into the log (the wrappers' status is
  // not always the program's: the run may be ended as a group).
  std::vector<std::string> command = wrapper;
  if (!desktop) command.push_back(KV_KEYRING_SESSION);
  for (std::string a : {std::string("/bin/sh"), std::string("-c"), std::string("\"$0\"; echo \"") + kExitMark + "$?\"",
                        program_.string()})
    command.push_back(std::move(a));
  auto launch = client_launch(desktop, command, extra_env);
  std::vector<char*> envp;
  for (auto& s : launch.env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& s : launch.argv) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so whatever the run leaves behind can be ended as a whole.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = posix_spawn(&wrapper_, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error(std::string("cannot start desktop.sh: ") + std::strerror(rc));
}

ProgramProcess::~ProgramProcess() {
  if (finished_) return;
  kill_program();
  finish();
}

std::optional<pid_t> ProgramProcess::program_pid(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!program_pid_ && !finished_) {
    for (const auto& [pid, exe] : group_members(wrapper_))
      if (exe == program_) program_pid_ = pid;
    if (program_pid_ || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(5ms);
  }
  return program_pid_;
}

const std::string& ProgramProcess::log() {
  std::ifstream in(log_file_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(log_offset_));
  std::string more(std::istreambuf_iterator<char>(in), {});
  log_offset_ += more.size();
  log_ += more;
  return log_;
}

bool ProgramProcess::wait_for_log(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (log().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

uint64_t ProgramProcess::bytes_read() {
  if (!program_pid_) return 0;
  std::string io = read_proc_file("/proc/" + std::to_string(*program_pid_) + "/io");
  auto at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

bool ProgramProcess::kill_program() { return signal_program(SIGKILL); }

bool ProgramProcess::signal_program(int signal) {
  auto pid = program_pid(kPatience);
  return pid && ::kill(*pid, signal) == 0;
}

bool ProgramProcess::end_display() {
  for (const auto& [pid, exe] : group_members(wrapper_))
    if (exe.filename() == "Xvfb") return ::kill(pid, SIGTERM) == 0;
  return false;
}

void ProgramProcess::finish(std::chrono::milliseconds timeout) {
  if (finished_) return;
  // Waited for without reaping, so the group's id cannot be reused before the sweep below.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(wrapper_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == wrapper_)
      break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  // The X server may still be ending after its wrapper: give it (and the web processes, which
  // notice their parent is gone) time to tidy up their lock files before the sweep.
  auto quiet_deadline = std::chrono::steady_clock::now() + 3s;
  while (!group_members(wrapper_).empty() && std::chrono::steady_clock::now() < quiet_deadline)
    std::this_thread::sleep_for(10ms);
  ::kill(-wrapper_, SIGKILL);
  ::waitpid(wrapper_, &wrapper_status_, 0);
  finished_ = true;
  log();
}

std::optional<int> ProgramProcess::program_exit() {
  const std::string& text = log();
  auto at = text.rfind(kExitMark);
  if (at == std::string::npos) return std::nullopt;
  return std::atoi(text.c_str() + at + std::strlen(kExitMark));
}

std::string ProgramProcess::wrapper_exit() const {
  if (!finished_) return "still running";
  if (WIFEXITED(wrapper_status_)) return "exit " + std::to_string(WEXITSTATUS(wrapper_status_));
  if (WIFSIGNALED(wrapper_status_)) return "signal " + std::to_string(WTERMSIG(wrapper_status_));
  return "status " + std::to_string(wrapper_status_);
}

}  // namespace kv::test
