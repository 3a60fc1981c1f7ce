#pragma once
// A loop measured inside the real program under Xvfb (default log filter): the CPU time of the
// loop's own thread and of the main (GUI) thread, read from /proc, over a window in which a thread
// of this process sleeps the loop's period, measured the same way.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kv::bench {

struct ThreadUse {
  double cpu_ns = 0;   // time on a CPU (schedstat)
  uint64_t wakes = 0;  // voluntary context switches: how often it went to sleep and was woken
};

// The thread of process `pid` named `name` (/proc/<pid>/task/<tid>/comm), if any.
std::optional<pid_t> find_thread(pid_t pid, const std::string& name);
std::optional<ThreadUse> thread_use(pid_t pid, pid_t tid);

struct LoopFigures {
  double seconds = 0;
  ThreadUse loop, gui, sleeper;
};

// Measures the loop thread and the main thread of `pid` for `window`, while a thread of this
// process sleeps `period` at a time. Empty when the program's threads went away meanwhile.
std::optional<LoopFigures> measure_beside_sleeper(pid_t pid, pid_t loop_tid, std::chrono::milliseconds period,
                                                  std::chrono::seconds window);

// Prints the figures: per wake-up of the loop and of the sleeper, their ratio (goal within
// `goal`), and the GUI thread's wake-ups and CPU over the same window.
void print_figures(const std::string& what, const LoopFigures& f, std::chrono::milliseconds period, double goal);

}  // namespace kv::bench

namespace kv::test {
class TempHome;
}

namespace kv::bench {

// The sign-in page focuses its e-mail field, and WebKit redraws the blinking caret about ten
// times a second (each a wake of the GUI thread): off in the run's own GTK settings, so that the
// figures show what else wakes it.
void turn_off_caret_blink(const test::TempHome& home);

// Starts the real program in `home` (its settings already laid), waits for the thread named
// `thread_name`, lets it run `warm_up`, then measures it beside a sleeper of `period` and prints the
// figures. Answers false (with a line saying why) when the program or its thread did not come.
bool run_in_program(const test::TempHome& home, const std::string& what, const std::string& thread_name,
                    std::chrono::milliseconds period, double goal,
                    std::chrono::seconds window = std::chrono::seconds(10),
                    std::chrono::seconds warm_up = std::chrono::seconds(3));

}  // namespace kv::bench
