// The overlay window on the real GTK shell under Xvfb: built hidden once from its options, then
// revealed on top without a frame, a taskbar entry or focus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "temp_home.hpp"

namespace {

TEST(OverlayWindow, BuiltHiddenThenRevealed) {
  kv::test::TempHome home;
  kv::test::ChildProcess::Options options;
  options.env = {{"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                 {"GDK_BACKEND", "x11"},
                 {"NO_AT_BRIDGE", "1"},
                 {"NO_COLOR", "1"}};
  kv::test::ChildProcess probe(KV_ON_DISPLAY, {"dbus-run-session", "--", KV_OVERLAY_PROBE}, options);
  nlohmann::json report;
  while (auto line = probe.read_line(std::chrono::seconds(60))) {
    if (line->rfind("OVERLAY ", 0) == 0) {
      report = nlohmann::json::parse(line->substr(8));
      break;
    }
  }
  ASSERT_TRUE(report.is_object()) << "no report from the probe";
  EXPECT_EQ(probe.wait(std::chrono::seconds(30)), 0);

  const auto& built = report["built"];
  ASSERT_TRUE(built.is_object());
  EXPECT_EQ(built["visible"], false);
  EXPECT_EQ(built["windows"], 2);  // main and one overlay, though it was opened twice
  for (const char* when : {"built", "revealed"}) {
    const auto& w = report[when];
    SCOPED_TRACE(when);
    EXPECT_EQ(w["title"], "Live Coach");
    EXPECT_EQ(w["x"], 24);
    EXPECT_EQ(w["y"], 24);
    EXPECT_EQ(w["width"], 460);
    EXPECT_EQ(w["height"], 112);
    EXPECT_EQ(w["toplevel"], true);
    EXPECT_EQ(w["decorated"], false);
    EXPECT_EQ(w["skip_taskbar"], true);
    EXPECT_EQ(w["skip_pager"], true);
    EXPECT_EQ(w["focus_on_map"], false);
    EXPECT_EQ(w["rgba_visual"], true);
  }
  EXPECT_EQ(report["revealed"]["visible"], true);
  EXPECT_EQ(report["revealed"]["windows"], 2);
}

}  // namespace
