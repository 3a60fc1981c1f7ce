// The coach's first hint, the greeting, against the start-up of the overlay page, in the real
// program under Xvfb. The page hides its window as it starts and listens only afterwards, while
// the coach reveals the window right before its hint: whatever the moment of the page's load
// the hint comes at, the window must be mapped for the hint's display time and then unmapped.
// The window's map state is read from the X server by a watcher that starts the program; the
// moments are chosen by holding the page's load at one point (the program's test holds) until
// the hint has been sent, or left to chance with the game already running at the start.
// Every time bound is causal: the window cannot be mapped before the car moves, and the page's
// timer cannot be armed before the overlay page was let go (or listened, or the car moved), so
// the hide cannot come sooner than the display time after that moment. A busy machine only
// makes things later, which no check here holds against a clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "coach_settings.hpp"
#include "lap_driver.hpp"
#include "live_fixtures.hpp"
#include "page_script.hpp"
#include "program_run.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

// The greeting's display time.
constexpr double kGreetingTtlMs = 5500;
// The clocks' rounding: the test clock's milliseconds against the page timer's.
constexpr double kClockRoundingMs = 2;

// What the page in window `main` does: listen to the hints, wait for the case's point of the
// overlay page's load, tell the driver to start, let the page go on once the hint has been sent,
// then keep the program running until the overlay has been hidden again well after the hint's
// display time. Times are the machine's monotonic clock (kv_test_clock), as the watcher's; each
// moment a bound counts from is read before the step it bounds is taken (`drive_at` before the
// mark, `let_go_at` before the release, `not_listening_at` before the last look that found the
// overlay page not yet listening to both events). The waits are patience only.
constexpr const char* kPageScript = R"JS(
const until = async (test, ms) => {
  for (const end = performance.now() + ms; performance.now() < end; await sleep(20)) if (await test()) return true;
  return false;
};
const clock = () => call("kv_test_clock");
const PATIENCE = 60000;
const hints = [], statuses = [];
window.__KV_BRIDGE__.callbacks.set(901, (r) => hints.push({ payload: r.payload, at: clock() }));
window.__KV_BRIDGE__.callbacks.set(902, (r) => statuses.push(r.payload));
await call("plugin:event|listen", { event: "live:hint", target: { kind: "Any" }, handler: 901 });
await call("plugin:event|listen", { event: "live:status", target: { kind: "Any" }, handler: 902 });
const overlay = async () => (await call("kv_test_windows"))["live-overlay"] ?? null;
let not_listening_at = null;
const listening = async () => {
  const before = await clock();
  const o = await overlay();
  const both = !!o && o.listening.includes("live:hint") && o.listening.includes("live:status");
  if (!both) not_listening_at = before;
  return both;
};
const reached = async () => {
  if (CASE.wait === "held") return (await call("kv_test_held")) > 0;
  if (CASE.wait !== "listening") return true;
  return listening();
};
if (!(await until(reached, PATIENCE)))
  return { failed: "the overlay page never reached the case's point", windows: await call("kv_test_windows") };
const at_drive = await overlay();
let drive_at = null;
if (CASE.mark) {
  drive_at = await clock();
  await call("kv_test_mark", { text: CASE.mark });
}

let anchor = null, held_at_hint = null, let_go_at = null;
if (CASE.wait === "held") {
  if (!(await until(() => hints.length > 0, PATIENCE))) return { failed: "no hint while the page was held" };
  held_at_hint = await call("kv_test_held");
  anchor = let_go_at = await clock();
  await call("kv_test_release");
} else if (CASE.wait === "") {
  if (!(await until(listening, PATIENCE))) return { failed: "the overlay page never listened to both events" };
}
// Until the window is hidden and the display time, counted from the release or from the first
// moment it was seen shown, is well over; then a little longer, to see it shown again late.
const settled = async () => {
  const o = await overlay();
  const now = await clock();
  if (o && o.visible && anchor === null) anchor = now;
  return anchor !== null && !(o && o.visible) && now > anchor + CASE.ttl + 1000;
};
const hidden = await until(settled, PATIENCE);
await sleep(1500);
const last = await overlay();
const seen = [];
for (const h of hints) seen.push({ payload: h.payload, at: await h.at });
return { at_drive, drive_at, held_at_hint, let_go_at, not_listening_at, hints: seen, statuses, hidden,
         shown_at_end: !!(last && last.visible) };
)JS";

struct Case {
  const char* name;
  const char* hold;  // KV_TEST_HOLD, or none
  // "held": until the hold has caught the page; "listening": until the overlay page listens (before
  // the drive); "": the same, after it.
  const char* wait;
  bool game_running_at_start;
  int starts;
};

const Case kCases[] = {
    {"PageNotServedYet", "asset:/overlay.html", "held", false, 1},
    {"PageScriptNotRunYet", "asset:/assets/overlay-", "held", false, 1},
    {"PageHiddenAndListeningOnlyToTheStatus", "listen:live-overlay:live:hint", "held", false, 1},
    {"PageListeningToBoth", "", "listening", false, 1},
    // Left to chance: the car is moving before the program starts, so the greeting comes while the
    // overlay page loads; this is how the race showed itself.
    {"GameAlreadyRunningAtStart", "", "", true, 3},
};

// Test names and failure lines name the case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Interval {
  double from, to;  // to: infinity while still mapped
};

std::vector<Interval> mapped_intervals(const std::string& watch_log) {
  std::vector<Interval> out;
  std::istringstream in(watch_log);
  std::string what;
  double at = 0;
  while (in >> what >> at) {
    if (what == "map") out.push_back({at, std::numeric_limits<double>::infinity()});
    else if (what == "unmap" && !out.empty() && out.back().to == std::numeric_limits<double>::infinity())
      out.back().to = at;
  }
  return out;
}

std::string describe(const std::vector<Interval>& intervals, double origin) {
  std::ostringstream s;
  for (const auto& i : intervals) s << "[" << i.from - origin << ", " << i.to - origin << "] ";
  return s.str();
}

// One lap of the test ring at speed, long enough to outlast the program's start.
std::vector<live::LiveSample> one_lap() { return live::test::drive_lap(live::test::reference_drive(), 0, 1); }

class FirstHint : public ::testing::TestWithParam<Case> {};

TEST_P(FirstHint, IsShownForItsDisplayTimeThenHidden) {
  const Case& c = GetParam();
  for (int start = 0; start < c.starts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1) + " of " + std::to_string(c.starts));
    const auto watch_log = std::filesystem::temp_directory_path() /
                           ("kv-overlay-map-" + std::to_string(::getpid()) + "-" + std::to_string(start) + ".txt");
    test::ProgramLaunch launch;
    launch.wrapper = {KV_X_MAP_WATCH, watch_log.string(), "live-overlay"};
    if (*c.hold) launch.env.push_back(std::string("KV_TEST_HOLD=") + c.hold);
    const std::string mark = c.game_running_at_start ? "" : "drive";
    const std::string script = "const CASE = " +
                               nlohmann::json{{"wait", c.wait}, {"mark", mark}, {"ttl", kGreetingTtlMs}}.dump() +
                               ";\n" + kv::test::kPageScriptPrelude + kPageScript;

    test::LapDriver driver(one_lap(), "Test Ring");
    auto run = test::run_program(
        script, std::chrono::seconds(240),
        [&](const test::TempHome& home) {
          test::lay_coach_settings(home);
          driver.start(home.root() / "stdout.txt", mark, home.game_shm_name());
        },
        launch);
    const std::string map_text = test::read_file(watch_log);
    std::filesystem::remove(watch_log);
    ASSERT_EQ(test::run_problem(run), "");
    const auto& r = run.report["result"];

    // The case's point of the page's load was where the hint found it.
    if (std::string(c.wait) == "held") {
      EXPECT_GT(r["held_at_hint"].get<int>(), 0) << "the hint came after the hold";
    } else if (std::string(c.wait) == "listening") {
      EXPECT_EQ(r["at_drive"]["visible"], false) << r["at_drive"].dump();
    }
    const auto& hints = r["hints"];
    double hint_at = -std::numeric_limits<double>::infinity();
    if (!hints.empty()) {
      EXPECT_EQ(hints.size(), 1u) << hints.dump();
      EXPECT_EQ(hints[0]["payload"]["mode"], "intro");
      EXPECT_EQ(hints[0]["payload"]["ttl_ms"].get<double>(), kGreetingTtlMs);
      hint_at = hints[0]["at"].get<double>();
    } else {
      // Only a page that started listening after the greeting can have missed it.
      EXPECT_TRUE(c.game_running_at_start) << r.dump();
    }

    // The coach stayed on throughout (the car parks, the game goes on): nothing but the hint's
    // own timer can hide the overlay after the hint.
    for (const auto& s : r["statuses"]) EXPECT_EQ(s.value("active", false), true) << s.dump();

    // Mapped for the display time, then unmapped before the end; shown before only by the
    // reveal that the page's own start-up hides again, never before the car moved.
    auto intervals = mapped_intervals(map_text);
    const double origin = std::isfinite(hint_at) ? hint_at : (intervals.empty() ? 0 : intervals.front().from);
    ASSERT_FALSE(intervals.empty()) << "never mapped";
    SCOPED_TRACE("mapped (ms from the hint or the first map): " + describe(intervals, origin));
    const Interval& shown = intervals.back();
    std::printf("%s, start %d: mapped %s(ms from the %s)\n", c.name, start + 1, describe(intervals, origin).c_str(),
                std::isfinite(hint_at) ? "hint" : "first map");
    // Seen hidden by the page while the program ran, and still hidden at its last look: the
    // watcher's own stamps come later than the page's looks on a busy machine, so the end is the
    // page's to see, and the unmap the watcher logged is the timer's, not the program's exit.
    EXPECT_TRUE(r["hidden"].get<bool>()) << "never seen hidden after the hint";
    EXPECT_FALSE(r["shown_at_end"].get<bool>()) << "shown again at the end";
    if (r["drive_at"].is_number())
      for (const auto& i : intervals) EXPECT_GE(i.from, r["drive_at"].get<double>()) << "mapped before the car moved";
    // The overlay page arms the hint's timer only once it has the hint: not before the car moved,
    // not before a held page was let go, not before it listened to both events. The hide cannot
    // come sooner than the display time after the latest of those moments.
    double armed_after = -std::numeric_limits<double>::infinity();
    for (const char* moment : {"drive_at", "let_go_at", "not_listening_at"})
      if (r[moment].is_number()) armed_after = std::max(armed_after, r[moment].get<double>());
    if (std::isfinite(armed_after))
      EXPECT_GE(shown.to, armed_after + kGreetingTtlMs - kClockRoundingMs)
          << "hidden " << shown.to - armed_after << " ms after the hint's timer could first be armed";
  }
}

INSTANTIATE_TEST_SUITE_P(PageLoad, FirstHint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv
