// The desktop sessions of the gui tests, on each desktop: the stand-in game comes up focused and
// fullscreen, a key and the pointer sent reach it, the screen shows its colour, and the stop leaves
// no process, lock file or socket behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "desktop_session.hpp"
#include "patience.hpp"
#include "temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using kv::test::DesktopSession;

// The process that holds an X display's lock file (0: no lock).
pid_t lock_holder(const fs::path& lock) {
  pid_t pid = 0;
  std::ifstream(lock) >> pid;
  return pid;
}

bool logged(const fs::path& log, const std::string& pattern) {
  std::regex re(pattern);
  return kv::test::eventually([&] {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, re)) return true;
    return false;
  });
}

bool near(const kv::test::Rgb& got, kv::test::Rgb want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > 8) return false;
  return true;
}

class Desktop : public ::testing::TestWithParam<std::string> {};

TEST_P(Desktop, GameFocusedFullscreenGetsKeysPointerAndShowsItsColour) {
  kv::test::TempHome home;
  fs::path dir, display_lock, display_socket;
  pid_t server = 0;
  {
    DesktopSession desktop(GetParam());
    dir = desktop.dir();
    std::string display;
    std::ifstream(dir / "display") >> display;
    ASSERT_EQ(display.rfind(':', 0), 0u) << display;
    display_lock = "/tmp/.X" + display.substr(1) + "-lock";
    display_socket = "/tmp/.X11-unix/X" + display.substr(1);
    EXPECT_TRUE(fs::exists(display_socket)) << display_socket;
    // The display's X server (Xvfb or the compositor's XWayland) holds its number's lock.
    server = lock_holder(display_lock);
    auto ours = kv::test::session_processes(dir);
    EXPECT_NE(std::find(ours.begin(), ours.end(), server), ours.end()) << display_lock << " held by " << server;

    auto log = home.root() / "game.log";
    desktop.start_game(log, {.colour = "1f9d3a"});
    auto game = desktop.wait_window("^Game$", {.focused = true, .fullscreen = true});
    EXPECT_EQ(game["client"], "x11") << game;
    EXPECT_EQ(game["width"], 1280) << game;
    EXPECT_EQ(game["height"], 800) << game;

    desktop.keys({"k"});
    EXPECT_TRUE(logged(log, "KeyPress k$")) << kv::test::read_file(log);
    // A chord: wtype's keymap (sway) has one level per key, so there Shift leaves the keysym as is.
    desktop.keys({"Shift_L+x"});
    EXPECT_TRUE(logged(log, GetParam() == "sway" ? "KeyPress x$" : "KeyPress X$")) << kv::test::read_file(log);

    // The screen's middle and a corner are the game's once it has drawn; a click there reaches it
    // at that point.
    kv::test::Rgb green{0x1f, 0x9d, 0x3a};
    EXPECT_TRUE(kv::test::eventually([&] { return near(desktop.pixel(640, 400), green); }));
    auto shot = dir / "shot.png";
    desktop.screenshot(shot);
    for (const auto& rgb : DesktopSession::pixels(shot, {{5, 795}, {1274, 5}, {640, 400}}))
      EXPECT_TRUE(near(rgb, green));
    desktop.click(300, 200);
    EXPECT_TRUE(logged(log, "ButtonPress 1 300 200$")) << kv::test::read_file(log);
    desktop.drag(100, 100, 500, 300);
    EXPECT_TRUE(logged(log, "ButtonPress 1 100 100$")) << kv::test::read_file(log);
    EXPECT_TRUE(logged(log, "ButtonRelease 1 500 300$")) << kv::test::read_file(log);
    EXPECT_FALSE(kv::test::session_processes(dir).empty());
  }
  EXPECT_TRUE(kv::test::session_processes(dir).empty());
  // The number is free again: no lock of the session's server, and no socket unless another
  // session's server has taken the number since (tests run side by side).
  auto holder = lock_holder(display_lock);
  EXPECT_NE(holder, server) << display_lock;
  if (holder == 0) EXPECT_FALSE(fs::exists(display_socket)) << display_socket;
  struct stat st {};
  ASSERT_EQ(::stat("/tmp/.X11-unix", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

INSTANTIATE_TEST_SUITE_P(Each, Desktop, ::testing::Values("x11", "gnome", "kde", "sway"),
                         [](const auto& info) { return info.param; });

}  // namespace
