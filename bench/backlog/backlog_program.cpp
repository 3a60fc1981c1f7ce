#include "backlog_program.hpp"

#ifdef KV_BENCH_IN_PROGRAM
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "backlog_home.hpp"
#include "patience.hpp"
#include "process_tree.hpp"
#include "program_process.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace kv::bench {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::descendants;
using test::stat_fields;

constexpr int kWarmUp = 20;        // uploads after the page's mark, before the measured ones
constexpr int kBeforeMark = 3000;  // room for the uploads made while the page loads
constexpr auto kRunLimit = 1800s;  // a run whose uploads stop for good fails after this
constexpr auto kRssEvery = 50ms;   // how often the program's RSS is read
constexpr auto kDrainSettle = 5s;  // after a drain's last upload, before its RSS is read

// utime + stime of one process (all its threads, the ended ones too), in seconds; 0 when gone.
double process_cpu_s(pid_t pid) {
  auto f = stat_fields(pid);
  if (f.size() < 13) return 0;
  return static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct CpuReading {
  double own_s = 0, web_s = 0;
  std::vector<pid_t> web;  // sorted
};
CpuReading read_cpu(pid_t pid) {
  CpuReading r{process_cpu_s(pid), 0, descendants(pid)};
  for (pid_t child : r.web) r.web_s += process_cpu_s(child);
  std::sort(r.web.begin(), r.web.end());
  return r;
}

uint64_t rss_kb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

// The page script of a run, as the environment that sets it; none for the dashboard shown. The
// script waits for the dashboard, moves to the settings page or closes the window to the tray
// (minimize_to_tray, the default, hides it) until its page is hidden, and prints a mark; a timer
// then holds the script's call open.
std::vector<std::string> page_script(const test::TempHome& home, PageShown page) {
  if (page == PageShown::dashboard) return {};
  const std::string move = page == PageShown::settings
                               ? R"JS(location.hash = "#/settings";
await until(() => document.querySelector('[data-view="settings"]'));
)JS"
                               : R"JS(document.querySelector(".title-bar__button--close").click();
await until(() => document.visibilityState === "hidden");
)JS";
  const fs::path script = home.root() / "page.js";
  test::write_file(
      script,
      R"JS(const until = (done) => new Promise((resolve) => {
  const look = () => (done() ? resolve() : setTimeout(look, 50));
  look();
});
await until(() => document.querySelector('[data-view="dashboard"]'));
)JS" + move +
          R"JS(await window.webkit.messageHandlers.kv.postMessage({ cmd: "kv_test_mark", args: { text: "page shown" } });
await new Promise((resolve) => setTimeout(resolve, 1e9));
)JS");
  return {"KV_TEST_SCRIPT=" + script.string()};
}

constexpr const char* kPageMark = "KV_TEST_MARK page shown";

}  // namespace

std::optional<ProgramFigures> run_backlog_in_program(int port, const SinkShared& counts, const ProgramRun& run) {
  test::TempHome home;
  const fs::path sessions = home.root() / "sessions";
  // A backlog laid once is measured while some of it still waits.
  const int measured = run.topped_up ? run.measured : std::min(run.measured, run.waiting * 9 / 10 - kWarmUp);
  const int files = run.topped_up ? kBeforeMark + kWarmUp + measured + 2 * run.waiting : run.waiting;
  lay_backlog_home(home, port, files, run.waiting, sessions);
  // The dashboard is shown at the start once the session check has answered; its first refresh
  // asks the service for its health, the second request the run sees. The other pages print a
  // mark once they are shown. The uploads are counted from then on.
  const std::vector<std::string> env = page_script(home, run.page);
  const uint64_t requests_at_start = counts.others.load();
  test::ProgramProcess program(KV_PROGRAM, home.root() / "program.log", {}, env);
  auto pid = program.program_pid(test::kPatience);
  if (!pid) {
    fmt::print("  the program did not start\n{}\n", test::log_tail(program.log(), 2000));
    return std::nullopt;
  }
  std::optional<QueueFeeder> feeder;
  if (run.topped_up) {
    if (!program.wait_for_log("Upload queue initialized", test::kPatience)) {
      fmt::print("  the program's queue did not open\n{}\n", test::log_tail(program.log(), 2000));
      return std::nullopt;
    }
    feeder.emplace(home.app_data() / "upload_queue.db", sessions);
  }
  int added = run.waiting;
  const uint64_t started = counts.uploads.load();
  uint64_t base = started;
  bool page_shown = false;
  auto done = [&] { return static_cast<int>(counts.uploads.load() - base); };
  // Waits for `n` uploads after the page's mark, keeping the pending rows topped up, and gives
  // the largest RSS seen meanwhile.
  auto wait_for = [&](int n) -> std::optional<uint64_t> {
    const auto deadline = Clock::now() + kRunLimit;
    uint64_t peak = 0;
    auto next_look = Clock::now();
    while (!page_shown || done() < n) {
      const int sent = static_cast<int>(counts.uploads.load() - started);
      if (feeder)
        while (added < std::min(sent + run.waiting, files)) feeder->add(added++);
      if (Clock::now() >= next_look) {
        const uint64_t rss = rss_kb(*pid);
        if (rss == 0 || Clock::now() > deadline) return std::nullopt;  // gone, or stopped for good
        peak = std::max(peak, rss);
        if (!page_shown && (run.page == PageShown::dashboard ? counts.others.load() - requests_at_start >= 2
                                                             : program.log().find(kPageMark) != std::string::npos)) {
          page_shown = true;
          base = counts.uploads.load();
        }
        next_look = Clock::now() + kRssEvery;
      }
      std::this_thread::sleep_for(1ms);
    }
    return peak;
  };
  std::optional<ProgramFigures> figures;
  if (wait_for(kWarmUp)) {
    const CpuReading cpu0 = read_cpu(*pid);
    const uint64_t rss0 = rss_kb(*pid), others0 = counts.others.load();
    const int done0 = done();
    if (auto peak = wait_for(done0 + measured)) {
      const CpuReading cpu1 = read_cpu(*pid);
      const int uploads = done() - done0;
      const double n = uploads;
      figures = ProgramFigures{(cpu1.own_s - cpu0.own_s) * 1000.0 / n,
                               (cpu1.web_s - cpu0.web_s) * 1000.0 / n,
                               static_cast<double>(counts.others.load() - others0) / n,
                               static_cast<double>(std::max(*peak, rss0) - rss0) / 1024.0,
                               uploads,
                               cpu0.web == cpu1.web};
    }
  }
  if (!figures)
    fmt::print("  the uploads stopped after {} ({}):\n{}\n", done(), program.kill_program() ? "killed" : "ended",
               test::log_tail(program.log(), 3000));
  program.kill_program();
  program.finish();
  return figures;
}

namespace {
// With KV_BENCH_HEAPTRACK set, heaptrack attached to the program, recording into
// "<KV_BENCH_HEAPTRACK>.<waiting>.zst" until the program ends; none without it or when it did not start.
std::optional<pid_t> attach_heaptrack(pid_t program, int waiting) {
  const char* prefix = std::getenv("KV_BENCH_HEAPTRACK");
  if (!prefix || !*prefix) return std::nullopt;
  std::vector<std::string> args = {"heaptrack", "-o", fmt::format("{}.{}", prefix, waiting), "-p",
                                   std::to_string(program)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "heaptrack", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  std::this_thread::sleep_for(3s);  // gdb's attach and the injection of its library
  return pid;
}
}  // namespace

std::optional<DrainFigures> drain_backlog_in_program(int port, const SinkShared& counts, int waiting, Backlog backlog,
                                                     std::chrono::seconds idle) {
  test::TempHome home;
  if (backlog == Backlog::rows) lay_backlog_home(home, port, waiting, waiting, home.root() / "sessions");
  else lay_backlog_home(home, port, waiting, 0, watched_folder(home));
  const uint64_t started = counts.uploads.load();
  test::ProgramProcess program(KV_PROGRAM, home.root() / "program.log", {}, {});
  auto pid = program.program_pid(test::kPatience);
  const std::optional<pid_t> heaptrack = pid ? attach_heaptrack(*pid, waiting) : std::nullopt;
  if (!pid || !program.wait_for_log("Application setup complete", test::kPatience)) {
    fmt::print("  the program did not start\n{}\n", test::log_tail(program.log(), 2000));
    return std::nullopt;
  }
  const uint64_t rss0 = rss_kb(*pid);
  const double cpu0 = process_cpu_s(*pid);
  const auto deadline = Clock::now() + kRunLimit;
  uint64_t peak = rss0;
  // Reads the RSS every kRssEvery until `until`, keeping the peak; false when the program is gone.
  auto watch_until = [&](Clock::time_point until) {
    while (Clock::now() < until) {
      const uint64_t rss = rss_kb(*pid);
      if (rss == 0) return false;
      peak = std::max(peak, rss);
      std::this_thread::sleep_for(kRssEvery);
    }
    return true;
  };
  auto uploaded = [&] { return static_cast<int>(counts.uploads.load() - started); };
  std::optional<DrainFigures> figures;
  while (uploaded() < waiting && Clock::now() < deadline && rss_kb(*pid) != 0) {
    peak = std::max(peak, rss_kb(*pid));
    std::this_thread::sleep_for(kRssEvery);
  }
  if (uploaded() >= waiting) {
    const double cpu1 = process_cpu_s(*pid);
    // The last upload's answer and events are handled, and the page has drawn them.
    const bool settled = watch_until(Clock::now() + kDrainSettle);
    const uint64_t rss1 = rss_kb(*pid);
    const bool idled = settled && watch_until(Clock::now() + idle);
    const uint64_t rss2 = rss_kb(*pid);
    if (idled && rss1 != 0 && rss2 != 0) {
      auto mib = [&](uint64_t kb) { return (static_cast<double>(kb) - static_cast<double>(rss0)) / 1024.0; };
      figures = DrainFigures{mib(rss1), mib(std::max(peak, rss1)), mib(rss2), (cpu1 - cpu0) * 1000.0 / waiting,
                             uploaded()};
    }
  }
  if (!figures)
    fmt::print("  the drain stopped after {} uploads ({}):\n{}\n", uploaded(),
               program.kill_program() ? "killed" : "ended", test::log_tail(program.log(), 3000));
  program.kill_program();
  if (heaptrack) waitpid(*heaptrack, nullptr, 0);  // its record is written once the program has ended
  program.finish();
  return figures;
}

std::optional<double> idle_hidden_requests_per_minute(int port, const SinkShared& counts, std::chrono::seconds idle) {
  test::TempHome home;
  lay_backlog_home(home, port, 0, 0, home.root() / "sessions");
  // Under a tray host of the tests' own: the close hides window main only where a tray icon is seen.
  test::ProgramProcess program(KV_PROGRAM, home.root() / "program.log", tray_host(home),
                               page_script(home, PageShown::hidden_dashboard));
  if (!program.wait_for_log(kPageMark, test::kPatience)) {
    fmt::print("  the dashboard was not hidden\n{}\n", test::log_tail(program.log(), 2000));
    program.kill_program();
    program.finish();
    return std::nullopt;
  }
  const uint64_t at_hide = counts.others.load();
  std::this_thread::sleep_for(idle);
  const uint64_t requests = counts.others.load() - at_hide;
  const bool ran = program.kill_program();  // true while it still ran
  program.finish();
  if (!ran) {
    fmt::print("  the program ended while hidden\n{}\n", test::log_tail(program.log(), 2000));
    return std::nullopt;
  }
  return static_cast<double>(requests) * 60.0 / static_cast<double>(idle.count());
}

}  // namespace kv::bench
#endif
