// The real program started inside each desktop session: its main window comes up on that
// desktop, drawn by GTK's own choice of backend (Wayland where the desktop is one), it answers a
// SIGTERM by quitting with 0, and the session's stop leaves nothing of it (or of the desktop) behind.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop_session.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using kv::test::DesktopSession;
using kv::test::log_tail;

class ProgramInDesktop : public ::testing::TestWithParam<std::string> {};

TEST_P(ProgramInDesktop, ItsMainWindowComesUpThereAndItQuitsOnSigterm) {
  kv::test::TempHome home;
  auto desktop_holder = std::make_unique<DesktopSession>(GetParam(), kv::test::DesktopOptions{.home = home.home()});
  auto& desktop = *desktop_holder;
  auto dir = desktop.dir();
  desktop.own(home.root());
  kv::test::ProgramProcess program(KV_PROGRAM, home.root() / "program.log", {}, {}, &desktop);
  auto pid = program.program_pid(kv::test::kPatience);
  ASSERT_TRUE(pid) << log_tail(program.log());

  nlohmann::json main;
  bool shown = kv::test::eventually([&] {
    for (const auto& w : desktop.windows())
      if (w["title"] == "Kerbvane Desktop" && w["pid"] == *pid && w["width"].get<int>() > 0) main = w;
    return main.is_object();
  });
  ASSERT_TRUE(shown) << log_tail(program.log());
  // GNOME offers no layer shell: there the program's windows open on XWayland, so the overlay can
  // be kept above the game (docs/ARCHITECTURE.md, the overlay on each desktop).
  const bool on_wayland = desktop.desktop() == "kde" || desktop.desktop() == "sway";
  EXPECT_EQ(main["client"], on_wayland ? "wayland" : "x11") << main;
  EXPECT_GT(main["width"].get<int>(), 100) << main;

  ASSERT_TRUE(program.signal_program(SIGTERM));
  program.finish(std::chrono::seconds(60));
  EXPECT_EQ(program.program_exit(), 0) << log_tail(program.log());
  desktop_holder.reset();
  EXPECT_TRUE(kv::test::session_processes(dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Each, ProgramInDesktop, ::testing::Values("x11", "gnome", "kde", "sway"),
                         [](const auto& info) { return info.param; });

}  // namespace
