// The live coach in the real program under Xvfb: the settings turn it on in text mode, the test
// ring's pack waits in the cache, and a synthetic driver goes one lap round the test ring through
// the game's own shared-memory object, then parks at the start of lap 2. The page script in
// window `main` follows the "live:hint" events and samples the overlay window's visibility; the
// overlay must show for each hint and hide again once its display time is over.
#include <gtest/gtest.h>

#include <limits>

#include "coach_settings.hpp"
#include "lap_driver.hpp"
#include "live/pack_cache.hpp"
#include "live_fixtures.hpp"
#include "program_run.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

// What the page does: listen to the coach, wait until the overlay's own page listens too, tell the
// driver to start (kv_test_mark), then sample the windows every 100 ms until two hints have come
// and the second one's display time is well over. Each sample carries the time its call was made.
constexpr const char* kPageScript = R"JS(
const call = async (cmd, args) => {
  const reply = await window.webkit.messageHandlers.kv.postMessage({ cmd, args });
  const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (!envelope.ok) throw new Error(cmd + ": " + envelope.error);
  return envelope.value;
};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const bridge = window.__KV_BRIDGE__;
const hints = [], statuses = [];
bridge.callbacks.set(901, (r) => hints.push({ at: performance.now(), payload: r.payload }));
bridge.callbacks.set(902, (r) => statuses.push(r.payload));
await call("plugin:event|listen", { event: "live:hint", target: { kind: "Any" }, handler: 901 });
await call("plugin:event|listen", { event: "live:status", target: { kind: "Any" }, handler: 902 });

const overlay_ready = (w) => {
  const o = w["live-overlay"];
  return o && o.listening.includes("live:hint") && o.listening.includes("live:status");
};
let ready = null;
for (const end = performance.now() + 20000; performance.now() < end; await sleep(50)) {
  const w = await call("kv_test_windows", {});
  if (overlay_ready(w)) { ready = w; break; }
}
if (!ready) return { failed: "the overlay page never listened", windows: await call("kv_test_windows", {}) };
await call("kv_test_mark", { text: "drive" });

const timeline = [];
const done = () => hints.length >= 2 && performance.now() > hints[1].at + hints[1].payload.ttl_ms + 1500;
for (const end = performance.now() + 45000; performance.now() < end && !done(); await sleep(100)) {
  const at = performance.now();
  const o = (await call("kv_test_windows", {}))["live-overlay"];
  timeline.push({ at, visible: !!(o && o.visible) });
}
return { ready: ready["live-overlay"], hints, statuses, timeline };
)JS";

void lay_settings_and_pack(const test::TempHome& home) {
  test::lay_coach_settings(home);
  test::write_file(home.app_data() / live::kPackCacheFolder / ("test_ring" + std::string(live::kPackFileSuffix)),
                   live::test::test_pack_text("test_ring.object.json"));
}

struct Sample {
  double at;
  bool visible;
};

std::vector<Sample> samples_between(const nlohmann::json& timeline, double from, double to) {
  std::vector<Sample> out;
  for (const auto& s : timeline) {
    double at = s["at"].get<double>();
    if (at >= from && at < to) out.push_back({at, s["visible"].get<bool>()});
  }
  return out;
}

// Margins around a hint's display time for the page timers and the main loop.
constexpr double kShownMarginMs = 1000, kHiddenMarginMs = 1000;

TEST(LiveCoachInTheProgram, LapsThroughSharedMemoryShowHintsInTheOverlayForTheirDisplayTime) {
  test::LapDriver driver(test::one_late_lap(), "Test Ring");
  auto run = test::run_program(kPageScript, std::chrono::seconds(75), [&](const test::TempHome& home) {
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

  const auto& timeline = r["timeline"];
  const double first_at = hints[0]["at"].get<double>();
  // The overlay is revealed just before its hint is sent, so the last moment before the first
  // hint reaches this page may already see it shown.
  for (const auto& s : samples_between(timeline, -1, first_at - kHiddenMarginMs))
    EXPECT_FALSE(s.visible) << "shown before any hint, at " << s.at;
  for (size_t i = 0; i < hints.size(); ++i) {
    SCOPED_TRACE("hint " + std::to_string(i));
    const double at = hints[i]["at"].get<double>();
    const double ttl = hints[i]["payload"]["ttl_ms"].get<double>();
    const double next = i + 1 < hints.size() ? hints[i + 1]["at"].get<double>() : std::numeric_limits<double>::max();
    auto shown = samples_between(timeline, at, at + ttl - kShownMarginMs);
    ASSERT_FALSE(shown.empty());
    for (const auto& s : shown) EXPECT_TRUE(s.visible) << "hidden " << s.at - at << " ms after the hint";
    // As before the first hint, the reveal of the next one may be seen just before it arrives.
    auto after = samples_between(timeline, at + ttl + kHiddenMarginMs, next - kHiddenMarginMs);
    ASSERT_FALSE(after.empty());
    for (const auto& s : after) EXPECT_FALSE(s.visible) << "still shown " << s.at - at << " ms after the hint";
  }
}

}  // namespace
}  // namespace kv
