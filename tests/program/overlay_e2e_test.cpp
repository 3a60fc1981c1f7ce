// The live coach in the real program under Xvfb: the settings turn it on in text mode, the test
// ring's pack waits in the cache, and a synthetic driver goes one lap round the test ring through
// the game's own shared-memory object, then parks at the start of lap 2. The page script in
// window `main` follows the "live:hint" events and samples the overlay window's visibility; the
// overlay must show for each hint and hide again once its display time is over.
#include <gtest/gtest.h>

#include <cstdio>

#include "coach_settings.hpp"
#include "lap_driver.hpp"
#include "live/pack_cache.hpp"
#include "live_fixtures.hpp"
#include "process_tree.hpp"
#include "program_process.hpp"
#include "program_run.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

// What the page does: listen to the coach, wait until the overlay's own page listens too, tell the
// driver to start (kv_test_mark), then sample the windows every 100 ms until two hints have come,
// the second one's display time is well over and the overlay is hidden again. Times are the
// machine's monotonic clock (kv_test_clock): each sample carries the moment before its call and
// the moment after its answer, each hint the moment after this page got it.
constexpr const char* kPageScript = R"JS(
const call = async (cmd, args) => {
  const reply = await window.webkit.messageHandlers.kv.postMessage({ cmd, args });
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (!envelope.ok) throw new Error(cmd + ": " + envelope.error);
  return envelope.value;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const bridge = window.__KV_BRIDGE__;
const clock = () => call("kv_test_clock", {});
const hints = [], statuses = [];
bridge.callbacks.set(901, (r) => {
  const hint = { at: null, payload: r.payload };
  hints.push(hint);
  clock().then((t) => (hint.at = t));
});
bridge.callbacks.set(902, (r) => statuses.push(r.payload));
await call("plugin:event|listen", { event: "live:hint", target: { kind: "Any" }, handler: 901 });
await call("plugin:event|listen", { event: "live:status", target: { kind: "Any" }, handler: 902 });

const overlay_ready = (w) => {
  const o = w["live-overlay"];
  return o && o.listening.includes("live:hint") && o.listening.includes("live:status");
};
let ready = null;
for (const end = performance.now() + 60000; performance.now() < end; await sleep(50)) {
  const w = await call("kv_test_windows", {});
  if (overlay_ready(w)) { ready = w; break; }
}
if (!ready) return { failed: "the overlay page never listened", windows: await call("kv_test_windows", {}) };
const drive_at = await clock();
await call("kv_test_mark", { text: "drive" });

const timeline = [];
const done = (now) =>
  hints.length >= 2 && hints[1].at !== null && now > hints[1].at + hints[1].payload.ttl_ms + 1500 &&
  !timeline[timeline.length - 1].visible;
for (const end = performance.now() + 60000; performance.now() < end; await sleep(100)) {
  const from = await clock();
  const o = (await call("kv_test_windows", {}))["live-overlay"];
  const to = await clock();
  timeline.push({ from, to, visible: !!(o && o.visible) });
  if (done(to)) break;
}
return { ready: ready["live-overlay"], drive_at, hints, statuses, timeline };
)JS";

void lay_settings_and_pack(const test::TempHome& home) {
  test::lay_coach_settings(home);
  test::write_file(home.app_data() / live::kPackCacheFolder / ("test_ring" + std::string(live::kPackFileSuffix)),
                   live::test::test_pack_text("test_ring.object.json"));
}

struct Sample {
  double from, to;  // the moment before the call, the moment after the answer
  bool visible;
};

// The samples asked for no sooner than `from` and answered no later than `to`.
std::vector<Sample> samples_within(const nlohmann::json& timeline, double from, double to) {
  std::vector<Sample> out;
  for (const auto& s : timeline) {
    Sample x{s["from"].get<double>(), s["to"].get<double>(), s["visible"].get<bool>()};
    if (x.from >= from && x.to <= to) out.push_back(x);
  }
  return out;
}

TEST(LiveCoachInTheProgram, LapsThroughSharedMemoryShowHintsInTheOverlayForTheirDisplayTime) {
  test::LapDriver driver(test::one_late_lap(), "Test Ring");
  auto run = test::run_program(kPageScript, std::chrono::seconds(180), [&](const test::TempHome& home) {
    lay_settings_and_pack(home);
    // The program's standard output, as run_program collects it.
    driver.start(home.root() / "stdout.txt", "drive", home.game_shm_name());
  });
  ASSERT_EQ(test::run_problem(run), "");
  const auto& r = run.report["result"];
  EXPECT_EQ(driver.written(), driver.size());

  // The overlay as it was built: small, frameless, hidden until there is something to show.
  EXPECT_EQ(r["ready"]["width"], 460);
  EXPECT_EQ(r["ready"]["height"], 112);
  EXPECT_EQ(r["ready"]["decorated"], false);
  EXPECT_EQ(r["ready"]["visible"], false);
  EXPECT_TRUE(r["ready"]["uri"].get<std::string>().starts_with("app://localhost/overlay.html")) << r["ready"]["uri"];

  // The cached pack was found for the track the game names.
  EXPECT_NE(std::find(r["statuses"].begin(), r["statuses"].end(),
                      nlohmann::json{{"active", true}, {"track_id", "test_ring"}, {"mode", "diagnostic"}}),
            r["statuses"].end())
      << r["statuses"].dump();

  // The greeting as the car gets going, then lap 1's diagnostic once lap 2 begins.
  const auto& hints = r["hints"];
  ASSERT_EQ(hints.size(), 2u) << hints.dump();
  const auto& intro = hints[0]["payload"];
  EXPECT_EQ(intro["mode"], "intro");
  EXPECT_EQ(intro["headline"], "Race engineer");
  EXPECT_EQ(intro["text_short"], "driver, I'm here to help you.");
  EXPECT_EQ(intro["locale"], "en");
  EXPECT_EQ(intro["ttl_ms"], 5500);
  const auto& diagnostic = hints[1]["payload"];
  EXPECT_EQ(diagnostic["mode"], "diagnostic");
  EXPECT_EQ(diagnostic["headline"], "Curva 1");
  EXPECT_EQ(diagnostic["corner_id"], 1);
  EXPECT_EQ(diagnostic["lap_number"], 1);
  EXPECT_TRUE(diagnostic["text_short"].get<std::string>().starts_with("Brake earlier")) << diagnostic.dump();
  EXPECT_EQ(diagnostic["ttl_ms"], 5000);

  // Every bound is causal: the overlay is revealed before its hint is sent, so a look asked for
  // after this page got the hint sees it shown; its page's timer is armed no sooner than the hint
  // was sent, which is after the car moved (the intro) or after the driver wrote lap 2's first
  // sample (the lap's diagnostic), so it cannot hide the overlay sooner than the display time after
  // those moments. A busy machine only makes things later, and no check holds against that.
  const auto& timeline = r["timeline"];
  ASSERT_FALSE(timeline.empty());
  ASSERT_GT(driver.last_written_ms(), 0);
  const double sent_after[] = {r["drive_at"].get<double>(), driver.last_written_ms()};
  for (size_t i = 0; i < hints.size(); ++i) {
    SCOPED_TRACE("hint " + std::to_string(i));
    ASSERT_TRUE(hints[i]["at"].is_number());
    const double at = hints[i]["at"].get<double>();
    const double ttl = hints[i]["payload"]["ttl_ms"].get<double>();
    const auto shown = samples_within(timeline, at, sent_after[i] + ttl);
    std::printf("hint %zu: %zu looks within its display time\n", i, shown.size());
    for (const auto& s : shown)
      EXPECT_TRUE(s.visible) << "hidden " << s.to - sent_after[i] << " ms after the hint could first be sent";
  }
  // The coach stays on (the car parks, the game goes on): only the hints' timers hide the overlay,
  // and once the last display time is over it is hidden.
  for (const auto& s : r["statuses"]) EXPECT_EQ(s.value("active", false), true) << s.dump();
  EXPECT_FALSE(timeline.back()["visible"].get<bool>()) << "still shown at the end";
}

// The overlay's page runs in window main's web process: with the coach on and both pages up
// (the overlay's own page listening to the hints), the program has a single web process, and
// building the overlay's view warns of nothing.
TEST(LiveCoachInTheProgram, TheOverlaysPageSharesTheMainWindowsWebProcess) {
  test::TempHome home;
  lay_settings_and_pack(home);
  const auto script = home.root() / "page.js";
  test::write_file(script, R"JS(
const call = async (cmd, args) => {
  const reply = await window.webkit.messageHandlers.kv.postMessage({ cmd, args });
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (!envelope.ok) throw new Error(cmd + ": " + envelope.error);
  return envelope.value;
};
for (;;) {
  const o = (await call("kv_test_windows", {}))["live-overlay"];
  if (o && o.listening.includes("live:hint")) break;
  await new Promise((resolve) => setTimeout(resolve, 100));
}
await call("kv_test_mark", { text: "both pages up" });
await new Promise(() => {});
)JS");
  test::ProgramProcess program(KV_PROGRAM, home.root() / "program.log", {}, {"KV_TEST_SCRIPT=" + script.string()});
  auto pid = program.program_pid(test::kPatience);
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(program.wait_for_log("KV_TEST_MARK both pages up", test::kPatience)) << test::log_tail(program.log());
  int web_processes = 0;
  for (pid_t p : test::descendants(*pid))
    web_processes += test::read_text("/proc/" + std::to_string(p) + "/comm").starts_with("WebKitWebProces");
  EXPECT_EQ(web_processes, 1);
  // The overlay's view is given only what takes effect: a related view takes its related one's context.
  EXPECT_EQ(program.log().find("property can't be set"), std::string::npos) << test::log_tail(program.log());
  program.kill_program();
  program.finish();
}

}  // namespace
}  // namespace kv
