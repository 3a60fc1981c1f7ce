// The overlay window through the headless shell: built hidden once, revealed before hints, hidden
// on stop, and skipped (with a warning) when the main thread takes no more work.
#include <gtest/gtest.h>

#include "live/overlay.hpp"
#include "log_capture.hpp"
#include "shell/headless/headless_app.hpp"
#include "temp_home.hpp"

namespace kv::live {
namespace {

// Each test gets its own temporary home, log capture and headless app, so no window or log line
// carries over from one test to the next.
struct Overlay : ::testing::Test {
  kv::test::TempHome home;
  kv::test::LogCapture log;
  shell::HeadlessApp app{home.app_data(), 1};
  // The overlay calls post their work to the main thread, so this drains that queue before looking
  // the window up; without the drain the lookup would see the state from before the call. It
  // returns null when no window has this label.
  std::shared_ptr<shell::HeadlessWindow> window() {
    app.drain_main();
    return app.headless_window("live-overlay");
  }
};

TEST_F(Overlay, BuiltHiddenFromItsOptions) {
  open_overlay(app);
  auto w = window();
  ASSERT_TRUE(w);
  const auto& o = w->options;
  EXPECT_EQ(o.url, "overlay.html");
  EXPECT_EQ(o.title, "Live Coach");
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(460, 112));
  EXPECT_EQ(o.x, 24);
  EXPECT_EQ(o.y, 24);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.shadow);
  EXPECT_FALSE(o.focus);
  // What the page listens to from its start waits for it while it loads.
  EXPECT_EQ(o.awaited_events, (std::vector<std::string>{"live:status", "live:hint"}));
  EXPECT_FALSE(w->visible);
}

// A second open finds the existing window instead of building one, sets always_on_top back to true
// and leaves the window hidden.
TEST_F(Overlay, OpeningTwiceBuildsOneWindowAndPutsItOnTopAgain) {
  open_overlay(app);
  window()->options.always_on_top = false;
  open_overlay(app);
  auto w = window();
  EXPECT_TRUE(w->options.always_on_top);
  EXPECT_FALSE(w->visible);
  EXPECT_EQ(app.window_labels().size(), 1u);
}

// Reveal builds a window when none exists. On a later reveal, it sets click_through and
// always_on_top back on the same window object, undoing what the test changed in between.
TEST_F(Overlay, RevealBuildsWhenNeededAndLetsThePointerIn) {
  reveal_overlay(app);
  auto w = window();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->options.click_through);
  w->options.click_through = true;
  w->options.always_on_top = false;
  close_overlay(app);
  EXPECT_FALSE(window()->visible);
  reveal_overlay(app);
  EXPECT_TRUE(window()->visible);
  EXPECT_FALSE(w->options.click_through);
  EXPECT_TRUE(w->options.always_on_top);
  EXPECT_EQ(app.window_labels().size(), 1u);
}

// With no window, close builds nothing and logs nothing about the overlay.
TEST_F(Overlay, ClosingWithoutAWindowDoesNothing) {
  close_overlay(app);
  EXPECT_FALSE(window());
  EXPECT_FALSE(log.contains("live overlay window"));
}

// Once the window is destroyed the label no longer resolves, so reveal has to build a fresh one.
TEST_F(Overlay, AWindowClosedByOtherMeansIsBuiltAgain) {
  open_overlay(app);
  window()->destroy();
  EXPECT_FALSE(window());
  reveal_overlay(app);
  ASSERT_TRUE(window());
  EXPECT_TRUE(window()->visible);
}

// While main posts are refused, each of the three calls skips its work and logs the warning once,
// so the count is 3.
TEST_F(Overlay, NoMainThreadNoWindow) {
  app.refuse_main_posts(true);
  open_overlay(app);
  reveal_overlay(app);
  close_overlay(app);
  EXPECT_FALSE(window());
  EXPECT_EQ(log.count("live overlay window: the main loop takes no more work"), 3u) << log.text();
}

}  // namespace
}  // namespace kv::live
