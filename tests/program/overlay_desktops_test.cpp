// The live coach's overlay inside each real desktop (X11 with xfwm4; GNOME, KDE Plasma and sway on
// Wayland), over the stand-in game: a solid-colour XWayland window, fullscreen or not, focused.
// The coach greets the driver as the car gets going (the game's shared memory, written by the lap
// driver as the session's user); the page script in window `main` then keeps that hint shown
// until the test says otherwise, so that no check here races the hint's display time. What is
// read is what the user meets: the screen's pixels, the desktop's window lists and focus, the
// game's own log of its focus and keys.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "child_process.hpp"
#include "coach_settings.hpp"
#include "desktop_session.hpp"
#include "live/pack_cache.hpp"
#include "live_fixtures.hpp"
#include "page_script.hpp"
#include "program_process.hpp"
#include "screen_image.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {
namespace fs = std::filesystem;

// The overlay as the coach builds it: 460 x 112 at 24, 24.
constexpr int kX = 24, kY = 24, kWidth = 460, kHeight = 112;
// How much lower a desktop may put it than asked: GNOME keeps its top bar (32 px) free.
constexpr int kTopBarAllowance = 16;
constexpr int kSizeSlack = 4;
// The first samples of the drive: the car gets going (the greeting) and parks short of every corner.
constexpr int kGreetedStart = 16;
const test::Rgb kGame{0xcc, 0x22, 0x22};

// The page script: hides window main (the program waits in its tray, as while the user drives),
// waits until the overlay's page listens, says so, then keeps each coach hint shown (the same
// hint again, with a long display time) and follows the test's commands, one a line in the file
// COMMANDS: "hide" (the coach is off: the overlay hides) and "show" (the hint again).
constexpr const char* kPageScript = R"JS(
const HELD = 600000;
let hint = null;
window.__KV_BRIDGE__.callbacks.set(901, (r) => {
  if (r.payload.ttl_ms === HELD) return;
  hint = r.payload;
  call("kv_test_emit", { event: "live:hint", payload: { ...hint, ttl_ms: HELD } })
    .then(() => call("kv_test_mark", { text: "hint held " + hint.mode }));
});
await call("plugin:event|listen", { event: "live:hint", target: { kind: "Any" }, handler: 901 });
await call("plugin:window|hide", { label: "main" });
await call("kv_test_mark", { text: "main hidden" });
for (;;) {
  const o = (await call("kv_test_windows"))["live-overlay"];
  if (o && o.listening.includes("live:hint") && o.listening.includes("live:status")) break;
  await sleep(50);
}
await call("kv_test_mark", { text: "overlay ready" });
for (let done = 0; ; await sleep(50)) {
  const lines = ((await call("kv_test_read", { path: COMMANDS })) ?? "").split("\n").filter((l) => l);
  for (; done < lines.length; ++done) {
    if (lines[done] === "hide")
      await call("kv_test_emit", { event: "live:status", payload: { active: false } });
    else
      await call("kv_test_emit", { event: "live:hint", payload: { ...hint, ttl_ms: HELD } });
    await call("kv_test_mark", { text: "done " + (done + 1) });
  }
}
)JS";

struct Case {
  const char* desktop;
  bool windowed;
};

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.desktop) + (info.param.windowed ? "_windowed" : "_fullscreen");
}

std::string text(const std::optional<test::Rect>& r) {
  return r ? fmt::format("{},{} {}x{}", r->x, r->y, r->width, r->height) : "nowhere";
}

// The lines of a run's log that tell how far its page script got and what went wrong.
std::string notable(const std::string& log) {
  std::string out, line;
  for (std::istringstream in(log); std::getline(in, line);)
    if (line.find("KV_TEST") != std::string::npos || line.find("ERROR") != std::string::npos ||
        line.find("WARN") != std::string::npos)
      out += line + "\n";
  return out;
}

std::string rgb(const test::Rgb& c) { return fmt::format("rgb({}, {}, {})", c[0], c[1], c[2]); }

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The game's losses of the keyboard focus: not the moments a window manager grabs the keyboard
// while it moves a window (NotifyGrab), which leave the focus where it is.
size_t focus_losses(const std::string& game_log) {
  return count(game_log, "FocusOut mode=0") + count(game_log, "FocusOut mode=3");
}

class OverlayOnTheDesktop : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    desktop_.emplace(GetParam().desktop);
    test::lay_coach_settings(home_);
    test::write_file(home_.app_data() / live::kPackCacheFolder / ("test_ring" + std::string(live::kPackFileSuffix)),
                     live::test::test_pack_text("test_ring.object.json"));
    std::string script = std::string(test::kPageScriptPrelude) + kPageScript;
    script.replace(script.find("COMMANDS"), 8, nlohmann::json(commands_.string()).dump());
    test::write_file(home_.root() / "page.js", script);
    test::write_file(commands_, "");
    desktop_->own(home_.root());
    program_.emplace(KV_PROGRAM, home_.root() / "program.log", std::vector<std::string>{},
                     std::vector<std::string>{"KV_TEST_SCRIPT=" + (home_.root() / "page.js").string(),
                                              "KV_TEST_AMS2_SHM_NAME=" + home_.game_shm_name()},
                     &*desktop_);
    ASSERT_TRUE(program_->wait_for_log("KV_TEST_MARK overlay ready", test::kPatience)) << notable(program_->log());

    // The game, focused (a click on it, as the user gives it the focus), over the whole screen.
    game_log_ = desktop_->dir() / "game.log";
    desktop_->start_game(game_log_, {.windowed = GetParam().windowed});
    desktop_->activate("^Game$");
    desktop_->wait_window("^Game$", {.focused = true, .fullscreen = !GetParam().windowed});
    focus_outs_ = focus_losses(test::read_file(game_log_));
  }

  void TearDown() override {
    driver_.reset();
    if (program_) {
      program_->kill_program();
      program_->finish();
    }
  }

  // The car gets going: the coach greets the driver, and the overlay shows.
  void greet() {
    auto command = desktop_->run_command({KV_LAP_DRIVER, home_.game_shm_name(), std::to_string(kGreetedStart)});
    driver_.emplace(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
    ASSERT_TRUE(program_->wait_for_log("KV_TEST_MARK hint held intro", test::kPatience)) << notable(program_->log());
  }

  test::ScreenImage screen(const std::string& name) const {
    auto png = desktop_->dir() / (name + ".png");
    desktop_->screenshot(png);
    return test::read_png(png);
  }

  // The overlay's window as the screen shows it, once it is drawn where `want` says.
  std::optional<test::Rect> overlay_drawn(const std::string& name, bool (*want)(const test::Rect&, const test::Rect&),
                                          test::Rect ref) const {
    std::optional<test::Rect> seen;
    test::eventually(
        [&] {
          seen = test::find_overlay(screen(name));
          return seen && want(*seen, ref);
        },
        test::kPatience);
    return seen;
  }

  // Sends the page script a command and waits until it is done.
  void command(const std::string& what) {
    ++commands_sent_;
    std::string all = test::read_file(commands_) + what + "\n";
    test::write_file(commands_, all);
    ASSERT_TRUE(program_->wait_for_log("KV_TEST_MARK done " + std::to_string(commands_sent_), test::kPatience));
  }

  // The game has kept the focus since it was given it, and a key sent now reaches it.
  void expect_game_keeps_its_keys(const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(focus_losses(test::read_file(game_log_)), focus_outs_) << test::read_file(game_log_);
    bool focused = false;
    for (const auto& w : desktop_->windows())
      if (w.value("title", "") == "Game") focused = w.value("focused", false);
    EXPECT_TRUE(focused) << "the game is not the focused window";
    size_t keys = count(test::read_file(game_log_), "KeyPress k");
    desktop_->keys({"k"});
    EXPECT_TRUE(test::eventually([&] { return count(test::read_file(game_log_), "KeyPress k") > keys; }))
        << "the key sent never reached the game: " << test::read_file(game_log_);
  }

  // Every button release the game got came after its press (a click that gave it the focus).
  void expect_no_lone_release(const std::string& when) {
    SCOPED_TRACE(when);
    const auto game = test::read_file(game_log_);
    EXPECT_EQ(count(game, " ButtonRelease "), count(game, " ButtonPress ")) << game;
  }

  // No window of the overlay in a taskbar, a task switcher or an overview.
  void expect_in_no_window_list() {
    auto pid = program_->program_pid(test::kPatience);
    for (const auto& w : desktop_->windows()) {
      const bool program = (w["pid"].is_number() && pid && w["pid"].get<pid_t>() == *pid) ||
                           w.value("title", "") == "Live Coach";
      if (!program || w.value("title", "") == "Kerbvane Desktop") continue;
      EXPECT_EQ(w["skip_taskbar"], true) << w.dump();
      EXPECT_NE(w["in_switcher"], true) << w.dump();  // null where the desktop does not tell
    }
  }

  test::TempHome home_;
  fs::path commands_ = home_.root() / "commands.txt";
  std::optional<test::DesktopSession> desktop_;
  std::optional<test::ProgramProcess> program_;
  std::optional<test::ChildProcess> driver_;
  fs::path game_log_;
  size_t focus_outs_ = 0;
  int commands_sent_ = 0;
};

bool at_top_left(const test::Rect& r, const test::Rect&) {
  return std::abs(r.x - kX) <= 2 && r.y >= kY - 2 && r.y <= kY + kTopBarAllowance &&
         std::abs(r.width - kWidth) <= kSizeSlack && std::abs(r.height - kHeight) <= kSizeSlack;
}
bool at(const test::Rect& r, const test::Rect& want) {
  return std::abs(r.x - want.x) <= 2 && std::abs(r.y - want.y) <= 2;
}

// Over the focused game at the top-left, the game keeping its focus and keys, in no window list;
// dragged, it goes where it was put and stays there; hidden, the game's pixels are back; shown
// again, it is where it was left.
TEST_P(OverlayOnTheDesktop, HoldsAboveTheFocusedGameAndStaysWhereDragged) {
  ASSERT_NO_FATAL_FAILURE(greet());
  auto drawn = overlay_drawn("shown", at_top_left, {});
  ASSERT_TRUE(drawn && at_top_left(*drawn, {})) << "the overlay is not drawn at the top-left: " << text(drawn);
  std::printf("%s: the overlay at %s\n", GetParam().desktop, text(drawn).c_str());
  // Transparent around its box: its rounded corner shows the game below, under the faint edge of
  // the box's shadow (where the desktop composites: the X11 desktop here runs its window manager
  // without a compositor).
  auto shot = screen("corner");
  if (!GetParam().windowed && std::string(GetParam().desktop) != "x11") {
    const auto corner = shot.at(drawn->x + 1, drawn->y + 1);
    EXPECT_TRUE(test::near(corner, kGame, 24)) << rgb(corner);
  }
  expect_game_keeps_its_keys("while the hint shows");
  expect_in_no_window_list();
  if (GetParam().windowed) return;

  // The user drags it by its box (the mouse reaches it), 200 px right and down.
  const test::Rect to{drawn->x + 200, drawn->y + 200, drawn->width, drawn->height};
  desktop_->drag(drawn->x + 100, drawn->y + 50, drawn->x + 300, drawn->y + 250);
  auto moved = overlay_drawn("dragged", at, to);
  ASSERT_TRUE(moved && at(*moved, to)) << "dragged to " << text(to) << ", drawn at " << text(moved);
  // KWin activates a layer surface that is clicked, keyboard or not: there the game has lost it.
  if (std::string(GetParam().desktop) != "kde") expect_game_keeps_its_keys("after the drag");

  // Hidden, the game is back where the overlay was.
  ASSERT_NO_FATAL_FAILURE(command("hide"));
  EXPECT_TRUE(test::eventually(
      [&] {
        auto s = screen("hidden");
        return !test::find_overlay(s) && test::near(s.at(to.x + 60, to.y + 40), kGame, 8);
      },
      test::kPatience))
      << "the game's pixels are not back where the overlay was";
  // The drag's release stayed with the overlay: the game below got no release without its press.
  expect_no_lone_release("once the overlay hid");

  // Shown again, it is where the user left it.
  ASSERT_NO_FATAL_FAILURE(command("show"));
  auto again = overlay_drawn("again", at, to);
  EXPECT_TRUE(again && at(*again, to)) << "shown again at " << text(again);
  expect_no_lone_release("at the end");
}

INSTANTIATE_TEST_SUITE_P(Desktops, OverlayOnTheDesktop,
                         testing::Values(Case{"x11", false}, Case{"x11", true}, Case{"gnome", false},
                                         Case{"gnome", true}, Case{"kde", false}, Case{"kde", true},
                                         Case{"sway", false}, Case{"sway", true}),
                         case_name);

}  // namespace
}  // namespace kv
