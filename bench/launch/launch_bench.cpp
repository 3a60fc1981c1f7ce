// How long the installed program takes to come when launched, inside each desktop session
// (tests/support/desktop/desktop.sh): from the launch of its desktop entry's Exec to window main
// in the desktop's window list, from a second launch to the hidden window listed again, and from
// `--quit` to the program's end. The reference is a plain GTK window launched and listed the same
// way, in the same session: what the desktop and the listing cost any program. On GNOME, whose
// compositor offers no layer shell, the program's windows open on XWayland: there the reference is
// also timed as an X11 client, the way the program comes.
//
//   bench_launch [--runs N] [--prefix DIR] [desktop...]
//
// Desktops: kde, gnome, sway, x11 (all four by default). The program is this build installed into
// a prefix of the benchmark's own, as the README's install lays it; --prefix measures one that is
// installed already (another build's, for a comparison).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_session.hpp"
#include "installed_program.hpp"
#include "patience.hpp"
#include "page_script.hpp"
#include "program_process.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The page script: once the file HIDE exists, hides window main (the second launch finds it
// hidden, as a close to the tray leaves it) and says so; it never ends.
const std::string kPageScript = std::string(kv::test::kPageScriptPrelude) + R"JS(
while ((await call("kv_test_read", { path: HIDE })) === null) await sleep(20);
await call("plugin:window|hide", { label: "main" });
await call("kv_test_mark", { text: "main hidden" });
for (;;) await new Promise((r) => setTimeout(r, 60000));  // the test hook ends the program with the script
)JS";

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Figures {
  std::vector<double> launch, second, quit, reference, reference_x11;
};

std::string summary(std::vector<double> v) {
  if (v.empty()) return "none";
  std::sort(v.begin(), v.end());
  return fmt::format("{:.2f}/{:.2f}/{:.2f} s", v.front(), v[v.size() / 2], v.back());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool listed(const kv::test::DesktopSession& desktop, const std::string& title) {
  for (const auto& w : desktop.windows())
    if (w.value("title", "") == title) return true;
  return false;
}

// Polls the window list until `title` is (or is no longer) in it; false at the deadline.
bool wait_listed(const kv::test::DesktopSession& desktop, const std::string& title, bool wanted) {
  auto deadline = Clock::now() + kv::test::kPatience;
  while (Clock::now() < deadline) {
    if (listed(desktop, title) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The program's path as the installed entry's Exec names it (quoted, no arguments).
std::string entry_exec(const fs::path& prefix) {
  std::ifstream in(prefix / "share" / "applications" / "io.orvanta.client.desktop");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Exec=")) {
      std::string exec = line.substr(5);
      if (exec.size() >= 2 && exec.front() == '"') exec = exec.substr(1, exec.size() - 2);
      return exec;
    }
  return {};
}

// One run in the desktop: the entry's launch, a second launch, --quit. False (with a message
// printed) when a step did not happen.
bool run_once(const kv::test::DesktopSession& desktop, const kv::test::TempHome& home, const std::string& program,
              Figures& f) {
  const fs::path hide = home.root() / "HIDE";
  fs::remove(hide);
  std::string script = kPageScript;
  script.replace(script.find("HIDE"), 4, "\"" + hide.string() + "\"");
  { std::ofstream(home.root() / "page.js") << script; }
  desktop.own(home.root());

  auto start = Clock::now();
  kv::test::ProgramProcess run(program, home.root() / "program.log", {},
                               {"KV_TEST_SCRIPT=" + (home.root() / "page.js").string()}, &desktop);
  if (!wait_listed(desktop, "Kerbvane Desktop", true)) {
    std::printf("  window main never listed\n%s\n", kv::test::log_tail(run.log()).c_str());
    return false;
  }
  f.launch.push_back(seconds_since(start));

  { std::ofstream(hide) << "hide\n"; }
  desktop.own(hide);
  if (!run.wait_for_log("KV_TEST_MARK main hidden", kv::test::kPatience) ||
      !wait_listed(desktop, "Kerbvane Desktop", false)) {
    std::printf("  window main was not hidden\n%s\n", kv::test::log_tail(run.log()).c_str());
    return false;
  }
  if (run.program_exit()) {  // a second launch would become the program itself
    std::printf("  the program ended early\n%s\n", kv::test::log_tail(run.log()).c_str());
    return false;
  }
  start = Clock::now();
  auto second = desktop.run({program});
  if (second.status != 0 || !wait_listed(desktop, "Kerbvane Desktop", true)) {
    std::printf("  the second launch did not show window main: %s\n", second.out.c_str());
    return false;
  }
  f.second.push_back(seconds_since(start));

  start = Clock::now();
  desktop.run({program, "--quit"});
  while (!run.program_exit() && seconds_since(start) < 60) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!run.program_exit()) {
    std::printf("  --quit did not end the program\n");
    return false;
  }
  f.quit.push_back(seconds_since(start));
  run.finish();
  return true;
}

double reference_once(const kv::test::DesktopSession& desktop, const kv::test::TempHome& home,
                      std::vector<std::string> env = {}) {
  auto start = Clock::now();
  kv::test::ProgramProcess run(KV_REFERENCE_WINDOW, home.root() / "reference.log", {}, std::move(env), &desktop);
  double t = wait_listed(desktop, "Launch Reference", true) ? seconds_since(start) : -1;
  run.kill_program();
  run.finish();
  wait_listed(desktop, "Launch Reference", false);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::optional<fs::path> prefix;
  std::vector<std::string> desktops;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--prefix" && i + 1 < argc) prefix = fs::absolute(argv[++i]);
    else desktops.push_back(a);
  }
  if (desktops.empty()) desktops = {"kde", "gnome", "sway", "x11"};

  kv::test::TempHome home;
  if (!prefix) {
    auto installed = kv::test::install_program(home.root() / "prefix");
    if (installed.status != 0) {
      std::fprintf(stderr, "the install failed:\n%s\n", installed.output.c_str());
      return 1;
    }
    prefix = installed.root;
  }
  const std::string program = entry_exec(*prefix);
  if (program.empty()) {
    std::fprintf(stderr, "no installed entry under %s\n", prefix->c_str());
    return 1;
  }
  std::printf("the entry's program: %s (%.1f MB)\n", program.c_str(), double(fs::file_size(program)) / 1e6);
  std::fflush(stdout);

  for (const auto& name : desktops) {
    Figures f;
    try {
      kv::test::DesktopSession desktop(name, {.home = home.home()});
      desktop.own(home.root());
      desktop.own(*prefix);
      for (int r = 0; r < runs; ++r) {
        double t = reference_once(desktop, home);
        if (t >= 0) f.reference.push_back(t);
        if (name == "gnome") {
          double x = reference_once(desktop, home, {"GDK_BACKEND=x11"});
          if (x >= 0) f.reference_x11.push_back(x);
        }
        if (!run_once(desktop, home, program, f)) break;
      }
    } catch (const std::exception& e) {
      std::printf("%s: the session failed: %s\n", name.c_str(), e.what());
      continue;
    }
    const double ref = median(f.reference);
    std::printf("%s, min/median/max over %zu runs:\n", name.c_str(), f.launch.size());
    std::printf("  entry's launch to window main listed  %s (a plain GTK window: %s; ratio %.2f)\n",
                summary(f.launch).c_str(), summary(f.reference).c_str(), ref > 0 ? median(f.launch) / ref : 0.0);
    if (!f.reference_x11.empty())
      std::printf("  (a plain GTK window on XWayland, as the program comes here: %s; ratio %.2f)\n",
                  summary(f.reference_x11).c_str(), median(f.launch) / median(f.reference_x11));
    std::printf("  second launch to window main listed   %s\n", summary(f.second).c_str());
    std::printf("  --quit to the program's end           %s\n", summary(f.quit).c_str());
    std::fflush(stdout);
  }
  return 0;
}
