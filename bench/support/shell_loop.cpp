/*
 * Measures a named thread of the running program against a thread of this process that only sleeps
 * the same period. Both are read from /proc at the start and end of one window. find_thread
 * locates the loop thread by its comm, and thread_use reads a thread's CPU nanoseconds and
 * voluntary switches. measure_beside_sleeper takes the differences over the window, and
 * print_figures turns them into per-wake CPU, core share and the loop/sleeper ratio.
 * run_in_program runs these steps in order: start the program, find the thread, warm up, measure,
 * print, kill.
 */
#include "shell_loop.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_timing.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "temp_home.hpp"

namespace kv::bench {
namespace fs = std::filesystem;

// The error_code overload leaves the loop empty when the process is gone, giving nullopt. The
// kernel truncates comm to 15 characters, so a longer `name` never matches.
std::optional<pid_t> find_thread(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::ifstream in(e.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) return static_cast<pid_t>(std::stol(e.path().filename().string()));
  }
  return std::nullopt;
}

// schedstat's first field is nanoseconds on a CPU; failing to read it means the thread is gone.
// wakes stays 0 if status lacks the line.
std::optional<ThreadUse> thread_use(pid_t pid, pid_t tid) {
  auto task = fs::path("/proc") / std::to_string(pid) / "task" / std::to_string(tid);
  std::ifstream sched(task / "schedstat");
  ThreadUse use;
  if (!(sched >> use.cpu_ns)) return std::nullopt;
  std::ifstream status(task / "status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("voluntary_ctxt_switches:")) use.wakes = std::stoull(line.substr(line.find(':') + 1));
  return use;
}

std::optional<LoopFigures> measure_beside_sleeper(pid_t pid, pid_t loop_tid, std::chrono::milliseconds period,
                                                  std::chrono::seconds window) {
  std::atomic<bool> stop{false};
  std::atomic<pid_t> sleeper_tid{0};
  // The sleeper publishes its kernel tid, and the caller spins until it is set so the first
  // reading names a real thread.
  std::thread sleeper([&] {
    sleeper_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!stop.load()) std::this_thread::sleep_for(period);
  });
  while (sleeper_tid.load() == 0) std::this_thread::yield();
  // The sleeper is a thread of this process, so it is read under getpid(), and the GUI thread
  // under the program's pid.
  auto loop0 = thread_use(pid, loop_tid), gui0 = thread_use(pid, pid), sleep0 = thread_use(::getpid(), sleeper_tid);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  auto loop1 = thread_use(pid, loop_tid), gui1 = thread_use(pid, pid), sleep1 = thread_use(::getpid(), sleeper_tid);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The sleeper may finish one more period before it sees stop, so join can take up to `period`.
  stop = true;
  sleeper.join();
  // Any missing reading, from either end of the window, makes the whole result empty rather than
  // mixing partial deltas.
  if (!loop0 || !loop1 || !gui0 || !gui1 || !sleep0 || !sleep1) return std::nullopt;
  auto delta = [](const ThreadUse& a, const ThreadUse& b) { return ThreadUse{b.cpu_ns - a.cpu_ns, b.wakes - a.wakes}; };
  return LoopFigures{seconds, delta(*loop0, *loop1), delta(*gui0, *gui1), delta(*sleep0, *sleep1)};
}

void print_figures(const std::string& what, const LoopFigures& f, std::chrono::milliseconds period, double goal) {
  // Zero wakes gives 0 instead of dividing by zero.
  auto per_wake = [](const ThreadUse& u) { return u.wakes ? u.cpu_ns / double(u.wakes) : 0.0; };
  // Share of one core over the window: 5 ms of CPU over 10 s gives 100 × 5e6 / 1e10 = 0.05 %.
  auto share = [&](const ThreadUse& u) { return 100.0 * u.cpu_ns / (f.seconds * 1e9); };
  // 0 when the sleeper used no CPU, avoiding a division by zero.
  double ratio = f.sleeper.cpu_ns > 0 ? f.loop.cpu_ns / f.sleeper.cpu_ns : 0.0;
  fmt::print("{} in the program ({} ms period, {:.1f} s, default log filter):\n", what, period.count(), f.seconds);
  fmt::print("  loop thread:     {:6} wake-ups, {:8.1f} us CPU each, {:.4f} % of one core\n", f.loop.wakes,
             per_wake(f.loop) / 1e3, share(f.loop));
  fmt::print("  sleeping thread: {:6} wake-ups, {:8.1f} us CPU each, {:.4f} % of one core\n", f.sleeper.wakes,
             per_wake(f.sleeper) / 1e3, share(f.sleeper));
  fmt::print("  ratio loop / sleeper (CPU over the same window): {:.2f}   goal within {:.1f}: {}\n", ratio, goal,
             ratio <= goal ? "met" : "MISSED");
  fmt::print("  GUI thread meanwhile (caret blink off): {:.1f} wake-ups per second, {:.4f} % of one core\n",
             double(f.gui.wakes) / f.seconds, share(f.gui));
}

void turn_off_caret_blink(const test::TempHome& home) {
  fs::create_directories(home.config_home() / "gtk-3.0");
  // Written under the home's config folder, where the program's GTK reads its settings.
  std::ofstream(home.config_home() / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-cursor-blink = false\n";
}

bool run_in_program(const test::TempHome& home, const std::string& what, const std::string& thread_name,
                    std::chrono::milliseconds period, double goal, std::chrono::seconds window,
                    std::chrono::seconds warm_up) {
  turn_off_caret_blink(home);
  test::ProgramProcess program(KV_PROGRAM, home.root() / "program.log");
  auto pid = program.program_pid(test::kPatience);
  std::optional<pid_t> tid;
  // Only tried once the program has a pid; the assignment inside the lambda keeps the found tid.
  if (pid) test::eventually([&] { return (tid = find_thread(*pid, thread_name)).has_value(); });
  if (!pid || !tid) {
    fmt::print("{} in the program: {} did not start\n{}\n", what, pid ? "the loop thread" : "the program",
               test::log_tail(program.log(), 2000));
    return false;
  }
  // The warm-up keeps start-up work out of the measured window.
  std::this_thread::sleep_for(warm_up);
  auto figures = measure_beside_sleeper(*pid, *tid, period, window);
  if (figures) print_figures(what, *figures, period, goal);
  else fmt::print("{} in the program: the program ended during the measurement\n", what);
  // Both measurement outcomes end the program here before the result is returned.
  program.kill_program();
  program.finish();
  return figures.has_value();
}

}  // namespace kv::bench
