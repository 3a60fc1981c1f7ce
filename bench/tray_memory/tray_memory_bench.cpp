// Memory while hidden in the tray: the real program under Xvfb (test builds), signed in, its
// window `main` closed to the tray, against a bare WebKitGTK window (a small transparent window
// showing one line, kv-bench-bare-window) started in the same run, side by side:
//   feed:  the dashboard shown while `sessions` small iRacing sessions are uploaded to a local
//          sink (its feed and history filled), then closed to the tray;
//   coach: AMS2 and the live coach on, a lap driven through the game's shared memory (the overlay
//          shows the greeting and the lap's diagnostic, then hides), then closed to the tray.
// Each process of each tree is read from /proc/<pid>/smaps_rollup (RSS, PSS, private pages) while
// shown and every `sample` seconds for `hidden` seconds after the close; the trees' PSS, RSS and
// private pages are printed as ratios against the bare window's tree read at the same moment,
// min/median/max over the runs (goal: the tree's PSS at most 1.5x, and window main's web process
// after a minute hidden no larger than while shown, and falling). The page also times exec to the
// dashboard drawn and, once the wait is over, the window shown again to its next frame.
//
//   bench_tray_memory [sessions, default 300] [hidden seconds, default 90] [sample seconds,
//                     default 30] [runs, default 3]
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#ifdef KV_BENCH_IN_PROGRAM
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backlog_home.hpp"
#include "backlog_sessions.hpp"
#include "lap_driver.hpp"
#include "live/pack_cache.hpp"
#include "live_fixtures.hpp"
#include "patience.hpp"
#include "process_memory.hpp"
#include "program_process.hpp"
#include "shell_loop.hpp"
#include "signed_in_home.hpp"
#include "state/app_settings.hpp"
#include "temp_home.hpp"
#include "upload_sink.hpp"

namespace {
using namespace kv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int sessions = 300;
  std::chrono::seconds hidden{90};
  std::chrono::seconds sample{30};
  int runs = 3;
};

constexpr auto kReadyPatience = 600s;  // uploads or the lap, on a busy machine
constexpr auto kShowMargin = 10s;      // the page shows its window again this long after the last sample
constexpr const char* kUser = R"({"id":1,"email":"piloto@example.com","name":"Piloto"})";

// The page script of a run: the case's `before` (set up before anything is marked), the dashboard
// drawn (marked), the case's `ready` condition, then the
// window closed to the tray (minimize_to_tray, the default, hides it), hidden (marked), shown
// again after `show_after_ms` and timed to its second animation frame (marked). Its call is held
// open afterwards: an answer would end the program.
std::string page_script(const std::string& before, const std::string& ready, long long show_after_ms) {
  return fmt::format(R"JS(const call = async (cmd, args = {{}}) => {{
  const reply = await window.webkit.messageHandlers.kv.postMessage({{ cmd, args }});
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (!envelope.ok) throw new Error(cmd + ": " + envelope.error);
  return envelope.value;
}};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (done, ms) => {{
  for (const end = performance.now() + ms; performance.now() < end; await sleep(100)) if (await done()) return true;
  return false;
}};
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const mark = (text) => call("kv_test_mark", {{ text }});
{before}
await until(() => document.querySelector('[data-view="dashboard"]'), 60000);
await painted();
await mark("bench dashboard drawn");
{ready}
await sleep(3000);
await mark("bench shown");
document.querySelector(".title-bar__button--close").click();
await until(() => document.visibilityState === "hidden", 60000);
await mark("bench hidden");
await sleep({show_after_ms});
const visible = new Promise((resolve) => document.addEventListener("visibilitychange", () => {{
  if (document.visibilityState === "visible") resolve();
}}));
const shown_at = performance.now();
await call("plugin:window|show", {{ label: "main" }});
await visible;
await painted();
await mark("bench shown again " + (performance.now() - shown_at).toFixed(1));
await new Promise(() => {{}});
)JS",
                     fmt::arg("before", before), fmt::arg("ready", ready), fmt::arg("show_after_ms", show_after_ms));
}

// The feed case: the last session's name in the dashboard's feed.
std::string feed_ready(int sessions) {
  return fmt::format(R"JS(await until(() => document.body.innerText.includes("{}"), {});)JS",
                     bench::session_name(sessions - 1), std::chrono::milliseconds(kReadyPatience).count());
}

// The coach case: the hints listened to before the car gets going (at the dashboard's mark); both
// hints of the lap received and the overlay hidden again.
constexpr const char* kCoachListen = R"JS(const hints = [];
window.__KV_BRIDGE__.callbacks.set(901, (r) => hints.push(r.payload));
await call("plugin:event|listen", { event: "live:hint", target: { kind: "Any" }, handler: 901 });)JS";
std::string coach_ready() {
  return fmt::format(R"JS(await until(async () => {{
  const o = (await call("kv_test_windows"))["live-overlay"];
  return hints.length >= 2 && o && !o.visible;
}}, {});)JS",
                     std::chrono::milliseconds(kReadyPatience).count());
}

void lay_coach_home(const test::TempHome& home, int port) {
  AppSettings s;
  s.api_base_url = fmt::format("http://127.0.0.1:{}", port);
  s.acc_enabled = false;
  s.iracing_enabled = false;
  s.ams2_enabled = true;
  s.coach_mode = "text";
  s.ui_locale = "en";
  s.start_on_boot = false;
  s.show_notifications = false;
  test::lay_signed_in_home(home, settings_to_json(s), s.api_base_url, kUser);
  test::write_file(home.app_data() / live::kPackCacheFolder / ("test_ring" + std::string(live::kPackFileSuffix)),
                   live::test::test_pack_text("test_ring.object.json"));
  bench::turn_off_caret_blink(home);
}

std::vector<std::string> script_env(const test::TempHome& home, const std::string& script) {
  const fs::path file = home.root() / "page.js";
  test::write_file(file, script);
  return {"KV_TEST_SCRIPT=" + file.string()};
}

// A reading of a program's tree and of the bare window's tree at the same moment.
struct Reading {
  double at_s = 0;  // seconds after the close (negative: while shown)
  bench::TreeMemory program, bare;
};

struct CaseRun {
  std::string name;
  std::optional<double> exec_to_drawn_ms, show_to_drawn_ms;
  std::vector<Reading> readings;  // the first one while shown
  std::string problem;
};

std::optional<double> mark_value(const std::string& log, const std::string& mark) {
  auto at = log.find(mark);
  if (at == std::string::npos) return std::nullopt;
  return std::atof(log.c_str() + at + mark.size());
}

// Follows one program run from its start to the window shown again.
void follow(test::ProgramProcess& program, pid_t bare, const Options& o, CaseRun& out) {
  auto pid = program.program_pid(test::kPatience);
  const auto exec_seen = Clock::now();
  if (!pid) return void(out.problem = "the program did not start");
  if (!program.wait_for_log("KV_TEST_MARK bench dashboard drawn", test::kPatience))
    return void(out.problem = "the dashboard was not drawn");
  out.exec_to_drawn_ms = std::chrono::duration<double, std::milli>(Clock::now() - exec_seen).count();
  if (!program.wait_for_log("KV_TEST_MARK bench shown", kReadyPatience))
    return void(out.problem = "the case's page never got ready");
  out.readings.push_back({-1, bench::tree_memory(*pid, "program"), bench::tree_memory(bare, "bare window")});
  if (!program.wait_for_log("KV_TEST_MARK bench hidden", test::kPatience))
    return void(out.problem = "the window was not hidden");
  const auto hidden_at = Clock::now();
  for (auto next = o.sample; next <= o.hidden; next += o.sample) {
    std::this_thread::sleep_until(hidden_at + next);
    out.readings.push_back({std::chrono::duration<double>(Clock::now() - hidden_at).count(),
                            bench::tree_memory(*pid, "program"), bench::tree_memory(bare, "bare window")});
  }
  if (!program.wait_for_log("KV_TEST_MARK bench shown again ", test::kPatience + kShowMargin))
    return void(out.problem = "the window was not shown again");
  out.show_to_drawn_ms = mark_value(program.log(), "KV_TEST_MARK bench shown again ");
}

double mib(uint64_t kb) { return static_cast<double>(kb) / 1024.0; }

void print_reading(const Reading& r) {
  auto rows = [](const bench::TreeMemory& t) {
    for (const auto& role : t.roles)
      fmt::print("      {:<22} {:>2} {:8.1f} {:8.1f} {:8.1f} {:8.1f}\n", role.role, role.processes,
                 mib(role.memory.rss_kb), mib(role.memory.pss_kb), mib(role.memory.private_kb),
                 mib(role.memory.anonymous_kb));
    fmt::print("      {:<22}    {:8.1f} {:8.1f} {:8.1f} {:8.1f}\n", "whole tree", mib(t.total.rss_kb),
               mib(t.total.pss_kb), mib(t.total.private_kb), mib(t.total.anonymous_kb));
  };
  fmt::print("      {:<22} {:>2} {:>8} {:>8} {:>8} {:>8}   (MiB)\n", "process", "n", "RSS", "PSS", "private", "anon");
  rows(r.program);
  rows(r.bare);
}

uint64_t main_web_pss(const bench::TreeMemory& t) {
  const auto* r = t.role("web process 1");
  return r ? r->memory.pss_kb : 0;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}
void print_spread(const std::string& what, const std::vector<double>& v, const std::string& unit, int of) {
  Spread s = spread(v);
  fmt::print("   {:<62} min {:7.2f}  median {:7.2f}  max {:7.2f}{}  ({} of {} runs)\n", what, s.min, s.median, s.max,
             unit, v.size(), of);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc > 1) o.sessions = std::max(1, std::atoi(argv[1]));
  if (argc > 2) o.hidden = std::chrono::seconds(std::max(1, std::atoi(argv[2])));
  if (argc > 3) o.sample = std::chrono::seconds(std::max(1, std::atoi(argv[3])));
  if (argc > 4) o.runs = std::max(1, std::atoi(argv[4]));
  if (o.sample > o.hidden) o.sample = o.hidden;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fmt::print(
      "tray memory: the program closed to the tray for {} s (read every {} s), against a bare WebKitGTK window in "
      "the same run; feed: {} sessions uploaded with the dashboard shown; coach: AMS2 and the coach on, one lap "
      "driven; {} runs\n",
      o.hidden.count(), o.sample.count(), o.sessions, o.runs);

  bench::UploadSink sink;
  const long long show_after_ms = std::chrono::milliseconds(o.hidden + kShowMargin).count();
  std::map<std::string, std::vector<CaseRun>> results;
  for (int run = 1; run <= o.runs; ++run) {
    fmt::print("\nrun {}\n", run);
    // Each home's environment is the process's while its program starts; the three run side by side.
    test::TempHome bare_home;
    test::ProgramProcess bare(KV_BARE_WINDOW, bare_home.root() / "bare.log");
    test::TempHome feed_home;
    bench::lay_backlog_home(feed_home, sink.port(), o.sessions, o.sessions, feed_home.root() / "sessions");
    // Under a tray host of the tests' own: the close hides window main only where a tray icon is seen.
    test::ProgramProcess feed(KV_PROGRAM, feed_home.root() / "program.log", bench::tray_host(feed_home),
                              script_env(feed_home, page_script("", feed_ready(o.sessions), show_after_ms)));
    test::TempHome coach_home;
    lay_coach_home(coach_home, sink.port());
    test::LapDriver driver(test::one_late_lap(), "Test Ring");
    // The car gets going once the dashboard is drawn, the coach running by then.
    driver.start(coach_home.root() / "program.log", "bench dashboard drawn", coach_home.game_shm_name());
    test::ProgramProcess coach(KV_PROGRAM, coach_home.root() / "program.log", bench::tray_host(coach_home),
                               script_env(coach_home, page_script(kCoachListen, coach_ready(), show_after_ms)));

    auto bare_pid = bare.program_pid(test::kPatience);
    if (!bare_pid || !bare.wait_for_log("BARE_WINDOW_DRAWN", test::kPatience)) {
      fmt::print("   the bare window did not draw\n{}\n", test::log_tail(bare.log(), 2000));
      continue;
    }
    CaseRun feed_run, coach_run;
    feed_run.name = "feed", coach_run.name = "coach";
    std::thread feed_thread([&] { follow(feed, *bare_pid, o, feed_run); });
    follow(coach, *bare_pid, o, coach_run);
    feed_thread.join();
    for (auto* c : {&feed_run, &coach_run}) {
      test::ProgramProcess& p = c == &feed_run ? feed : coach;
      if (!c->problem.empty()) {
        fmt::print("   {}: {}\n{}\n", c->name, c->problem, test::log_tail(p.log(), 3000));
        continue;
      }
      const Reading& shown = c->readings.front();
      const Reading& last = c->readings.back();
      fmt::print("   {}: exec to dashboard drawn {:.0f} ms, shown again to drawn {:.1f} ms\n", c->name,
                 *c->exec_to_drawn_ms, c->show_to_drawn_ms.value_or(-1));
      fmt::print("   {}: window main's web process PSS (MiB): shown {:.1f}", c->name, mib(main_web_pss(shown.program)));
      for (size_t i = 1; i < c->readings.size(); ++i)
        fmt::print(", {:.0f} s hidden {:.1f}", c->readings[i].at_s, mib(main_web_pss(c->readings[i].program)));
      fmt::print("\n   {}: after {:.0f} s hidden, the program's tree and the bare window's:\n", c->name, last.at_s);
      print_reading(last);
      results[c->name].push_back(std::move(*c));
    }
    for (auto* p : {&feed, &coach, &bare}) {
      p->kill_program();
      p->finish();
    }
  }

  fmt::print(
      "\nover the runs, after {} s hidden (ratios: the program's tree / the bare window's tree, read at the "
      "same moment):\n",
      o.hidden.count());
  for (const auto& [name, runs] : results) {
    std::vector<double> pss, rss, priv, web_minute, web_end, falling, exec, show;
    for (const auto& c : runs) {
      const Reading& shown = c.readings.front();
      const Reading& last = c.readings.back();
      pss.push_back(double(last.program.total.pss_kb) / double(last.bare.total.pss_kb));
      rss.push_back(double(last.program.total.rss_kb) / double(last.bare.total.rss_kb));
      priv.push_back(double(last.program.total.private_kb) / double(last.bare.total.private_kb));
      const double shown_web = double(main_web_pss(shown.program));
      auto minute = std::find_if(c.readings.begin() + 1, c.readings.end(),
                                 [](const Reading& r) { return r.at_s >= 59; });
      if (minute != c.readings.end()) web_minute.push_back(double(main_web_pss(minute->program)) / shown_web);
      web_end.push_back(double(main_web_pss(last.program)) / shown_web);
      if (c.readings.size() > 2)
        falling.push_back(mib(main_web_pss(last.program)) - mib(main_web_pss(c.readings[1].program)));
      exec.push_back(*c.exec_to_drawn_ms);
      if (c.show_to_drawn_ms) show.push_back(*c.show_to_drawn_ms);
    }
    const int of = o.runs;
    fmt::print("{}:\n", name);
    print_spread("whole tree PSS ratio (goal <= 1.5)", pss, "x", of);
    print_spread("whole tree RSS ratio", rss, "x", of);
    print_spread("whole tree private-pages ratio", priv, "x", of);
    print_spread("main's web process PSS, a minute hidden / shown (goal <= 1)", web_minute, "x", of);
    print_spread("main's web process PSS, at the end / shown", web_end, "x", of);
    print_spread("main's web process PSS, last reading less the first hidden one", falling, " MiB", of);
    print_spread("exec to dashboard drawn", exec, " ms", of);
    print_spread("shown again to drawn", show, " ms", of);
  }
  return 0;
}

#else
int main() {
  std::printf("bench_tray_memory runs the real program with its test hooks: build it in a test build\n");
  return 0;
}
#endif
