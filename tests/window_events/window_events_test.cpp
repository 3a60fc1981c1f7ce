/*
 * Tests how the shell reacts to window events and to later launches of the program. A Fixture
 * builds a headless application that manages an app state carrying the minimize_to_tray setting,
 * and it makes windows by label. The CloseRule tests run handle_window_event over a table of
 * cases. Each case checks whether the close is prevented and whether the window ends hidden or
 * minimised. The SecondInstance tests claim the single instance in this process or in a child
 * probe, then start another probe whose launch is handed over. Afterwards they check the log, the
 * exit code and the main window, after draining the main loop.
 */
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "log_capture.hpp"
#include "shell/headless/headless_app.hpp"
#include "shell/single_instance_plugin.hpp"
#include "shell/tray.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"
#include "window_events/close_rule.hpp"
#include "window_events/main_window.hpp"

namespace kv {
namespace {
using namespace std::chrono_literals;
using shell::WindowEvent;
using shell::WindowEventKind;

// Members initialise in declaration order, so home must stay above app, which is built from
// home.app_data().
struct Fixture {
  test::TempHome home;
  shell::HeadlessApp app{home.app_data()};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  // Only minimize_to_tray is changed; every other setting keeps its AppSettings default before the
  // state is managed.
  Fixture(bool minimize_to_tray) {
    AppSettings s;
    s.minimize_to_tray = minimize_to_tray;
    state->replace_settings(s);
    app.manage(state);
  }
  // EXPECT rather than ASSERT is used because gtest's fatal assertions only work in functions
  // returning void; a failed creation is still recorded as a failure.
  std::shared_ptr<shell::HeadlessWindow> window(const std::string& label) {
    shell::WindowOptions o;
    o.label = label;
    EXPECT_TRUE(app.create_window(o));
    return app.headless_window(label);
  }
};

// The running instance's side of the hand-over, registered with the fixture's application.
void become_running_instance(shell::App& app, shell::SecondLaunchCallback on_launch) {
  // The options carry empty launch args, cwd "/" and the callback. A claim result holding an error
  // means the claim failed. Otherwise its inner value is true only when this process becomes the
  // running instance, and init is then needed to register it with app.
  auto claimed = shell::claim_single_instance({{{}, "/"}, std::move(on_launch)});
  ASSERT_TRUE(claimed);
  ASSERT_TRUE(*claimed);
  ASSERT_TRUE((*claimed)->init(app));
}

// None manages no TrayPresence, NotSeen manages one with shown false, and Seen manages one with
// shown true.
enum class Tray { None, NotSeen, Seen };
enum class Outcome { Closes, Hidden, Minimised };

struct CloseCase {
  const char* name;
  bool minimize_to_tray;
  Tray tray;
  const char* label;
  WindowEventKind kind;
  Outcome outcome;
  bool minimizable = true;  // false: a desktop without a minimised state (sway)
};

class CloseRule : public ::testing::TestWithParam<CloseCase> {};

// Closes means the close is not prevented and the window stays visible and unminimised. Hidden
// means prevented with visible false. Minimised means prevented, still visible, and minimised.
TEST_P(CloseRule, KeepsTheWindowOnlyWhenMinimizeToTrayIsOnAndWithAWayBack) {
  const auto& c = GetParam();
  Fixture f(c.minimize_to_tray);
  if (c.tray != Tray::None) {
    auto presence = std::make_shared<shell::TrayPresence>();
    presence->shown = c.tray == Tray::Seen;
    f.app.manage(presence);
  }
  auto w = f.window(c.label);
  w->minimizable = c.minimizable;
  WindowEvent event(c.kind);
  handle_window_event(f.app, *w, event);
  EXPECT_EQ(event.close_prevented(), c.outcome != Outcome::Closes);
  EXPECT_EQ(w->visible, c.outcome != Outcome::Hidden);
  EXPECT_EQ(w->minimized, c.outcome == Outcome::Minimised);
  EXPECT_FALSE(w->destroyed);  // destroying is the shell's part of a close that goes ahead
}

// Worked example: main_without_a_tray has minimize_to_tray on and no presence, so the close is
// prevented and main is minimised but stays visible. The lambda names each generated test after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseRule,
    ::testing::Values(
        CloseCase{"main_to_a_seen_tray", true, Tray::Seen, "main", WindowEventKind::CloseRequested, Outcome::Hidden},
        CloseCase{"overlay_to_a_seen_tray", true, Tray::Seen, "live-overlay", WindowEventKind::CloseRequested,
                  Outcome::Hidden},
        // No icon to bring it back: main stays in the dock and Alt+Tab; the overlay is in neither.
        CloseCase{"main_without_a_seen_tray", true, Tray::NotSeen, "main", WindowEventKind::CloseRequested,
                  Outcome::Minimised},
        CloseCase{"main_without_a_tray", true, Tray::None, "main", WindowEventKind::CloseRequested, Outcome::Minimised},
        // Where nothing minimises, a second launch is the way back: off the screen as to the tray.
        CloseCase{"main_without_a_seen_tray_where_nothing_minimises", true, Tray::NotSeen, "main",
                  WindowEventKind::CloseRequested, Outcome::Hidden, false},
        CloseCase{"main_closes_where_nothing_minimises", false, Tray::NotSeen, "main", WindowEventKind::CloseRequested,
                  Outcome::Closes, false},
        CloseCase{"overlay_without_a_seen_tray", true, Tray::NotSeen, "live-overlay", WindowEventKind::CloseRequested,
                  Outcome::Hidden},
        CloseCase{"main_closes", false, Tray::Seen, "main", WindowEventKind::CloseRequested, Outcome::Closes},
        CloseCase{"main_closes_without_a_tray", false, Tray::NotSeen, "main", WindowEventKind::CloseRequested,
                  Outcome::Closes},
        CloseCase{"overlay_closes", false, Tray::Seen, "live-overlay", WindowEventKind::CloseRequested,
                  Outcome::Closes},
        CloseCase{"resize_ignored", true, Tray::NotSeen, "main", WindowEventKind::Resized, Outcome::Closes}),
    [](const auto& info) { return std::string(info.param.name); });

// Main is both hidden and minimised beforehand, so the checks after draining show that one
// handover undoes both and focuses exactly once.
TEST(SecondInstance, ALaunchHandedOverShowsRestoresAndFocusesMain) {
  Fixture f(true);
  test::LogCapture log;
  auto main = f.window("main");
  main->hide();
  main->minimize();
  ASSERT_NO_FATAL_FAILURE(become_running_instance(
      f.app, [](shell::App& app, const shell::InstanceLaunch& l) { handle_second_instance(app, l.args, l.cwd); }));
  ASSERT_TRUE(f.app.state<shell::SingleInstanceRegistration>());
  EXPECT_FALSE(f.app.exit_code());

  test::ChildProcess second(KV_INSTANCE_PROBE, {"--ignored"});
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.wait(), 0);
  // The handover reaches this process from the child, so the test waits for the log line.
  // drain_main then runs the queued work before the window is inspected.
  ASSERT_TRUE(log.wait_for("Second instance blocked; focusing main window"));
  f.app.drain_main();

  EXPECT_EQ(log.count("Second instance blocked; focusing main window"), 1u);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_EQ(main->focus_count, 1);
}

// A later launch is handed over before anything of it is built: it gets no plugin and ends.
TEST(SecondInstance, ASecondLaunchHandsOverAndGetsNoPlugin) {
  test::TempHome home;  // its own runtime folder, so its own lock
  // The first probe holds the lock and prints "primary". This process's claim then finds it and
  // hands over args {"x"} with cwd "/", which the probe echoes as "launch / [x]". The callback is
  // never run, because only the running side receives launches.
  test::ChildProcess first(KV_INSTANCE_PROBE, {});
  ASSERT_EQ(first.read_line(), "primary");
  bool called = false;
  auto claimed = shell::claim_single_instance(
      {{{"x"}, "/"}, [&](shell::App&, const shell::InstanceLaunch&) { called = true; }});
  ASSERT_TRUE(claimed) << claimed.error().chain();
  EXPECT_FALSE(*claimed);
  EXPECT_EQ(first.read_line(), "launch / [x]");
  EXPECT_FALSE(called);
}

// The desktop entry's Quit action: `kerbvane-desktop --quit` reaches the running instance, which ends.
TEST(SecondInstance, AQuitLaunchEndsTheRunningInstance) {
  Fixture f(true);
  test::LogCapture log;
  auto main = f.window("main");
  main->minimize();
  ASSERT_NO_FATAL_FAILURE(become_running_instance(
      f.app, [](shell::App& app, const shell::InstanceLaunch& l) { handle_second_instance(app, l.args, l.cwd); }));
  EXPECT_FALSE(f.app.exit_code());

  // A "--quit" launch sets exit code 0 once drained, logs no focusing, and leaves main minimised.
  test::ChildProcess quit(KV_INSTANCE_PROBE, {"--quit"});
  EXPECT_EQ(quit.read_line(), "handed-over");
  EXPECT_EQ(quit.wait(), 0);
  ASSERT_TRUE(log.wait_for("Quit requested by a later launch"));
  f.app.drain_main();
  EXPECT_EQ(f.app.exit_code(), 0);
  EXPECT_EQ(log.count("Second instance blocked; focusing main window"), 0u);
  EXPECT_TRUE(main->minimized);
}

// With nothing running, a quit launch starts nothing and leaves the lock free.
TEST(SecondInstance, AQuitLaunchWithNoInstanceRunningEndsAtOnce) {
  test::TempHome home;
  bool called = false;
  // With role HandOverOnly and nothing running, the claim returns false without keeping the lock,
  // as the next probe reporting "primary" shows.
  auto claimed = shell::claim_single_instance({{{"--quit"}, "/"},
                                               [&](shell::App&, const shell::InstanceLaunch&) { called = true; },
                                               {},
                                               shell::LaunchRole::HandOverOnly});
  ASSERT_TRUE(claimed) << claimed.error().chain();
  EXPECT_FALSE(*claimed);
  test::ChildProcess next(KV_INSTANCE_PROBE, {});
  EXPECT_EQ(next.read_line(), "primary");
  EXPECT_FALSE(called);
}

// With only an overlay window present, neither handle_second_instance nor show_main_window touches
// it, so it stays hidden and unfocused.
TEST(SecondInstance, WithoutWindowMainNothingHappens) {
  Fixture f(true);
  auto overlay = f.window("live-overlay");
  overlay->hide();
  handle_second_instance(f.app, {}, "/");
  show_main_window(f.app);
  EXPECT_FALSE(overlay->visible);
  EXPECT_EQ(overlay->focus_count, 0);
}

}  // namespace
}  // namespace kv
