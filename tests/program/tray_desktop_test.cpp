// The program's tray in the real Wayland desktops (tests/support/desktop/desktop.sh), in the
// sessions where a user has no tray at the start: GNOME without its AppIndicator extension, KDE
// Plasma's compositor without plasmashell, sway without a bar. A tray host of the test's own
// (kv_tray_host) starts after the program, as a late panel does, and again after it ended; it
// gets the item each time, and the menu the item shows on ContextMenu ends the program with
// "Sair". With no tray host a close keeps window `main` (minimised), and the desktop entry's Quit
// action ends the program. sway's own bar asks for the menu with a right click.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "desktop_entry_action.hpp"
#include "desktop_session.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "temp_home.hpp"

namespace {
namespace fs = std::filesystem;
using kv::test::DesktopSession;
using kv::test::eventually;
using kv::test::log_tail;
using kv::test::ProgramProcess;

// One program run inside a desktop session, in a home the session's user may write.
struct DesktopRun {
  kv::test::TempHome home;
  std::unique_ptr<DesktopSession> desktop;
  std::unique_ptr<ProgramProcess> program;
  pid_t pid = 0;

  DesktopRun(const std::string& name, kv::test::DesktopOptions options = {}) {
    options.home = home.home();
    desktop = std::make_unique<DesktopSession>(name, options);
    desktop->own(home.root());
    program = std::make_unique<ProgramProcess>(KV_PROGRAM, home.root() / "program.log", std::vector<std::string>{},
                                               std::vector<std::string>{}, desktop.get());
    auto p = program->program_pid(kv::test::kPatience);
    if (!p) throw std::runtime_error("the program did not start:\n" + log_tail(program->log()));
    pid = *p;
  }
  ~DesktopRun() {
    program.reset();
    desktop.reset();
  }
  // The program's windows titled "Kerbvane Desktop" (KWin adds " <2>" to a second one): window
  // main and, while it shows, the menu.
  std::vector<nlohmann::json> windows() const {
    std::vector<nlohmann::json> out;
    for (const auto& w : desktop->windows())
      if (w["title"].get<std::string>().starts_with("Kerbvane Desktop") && w["pid"] == pid) out.push_back(w);
    return out;
  }
  std::optional<nlohmann::json> window(bool menu) const {
    for (const auto& w : windows())
      if ((w["height"].get<int>() < 300) == menu) return w;
    return std::nullopt;
  }
  // Clicks "Sair" in the menu window once it shows and the desktop has placed it (GNOME may list
  // it before it moves it, and need not focus it), again where a click came too early; true once
  // the program has ended.
  bool quit_from_menu() {
    return eventually([&] {
      auto menu = window(true);
      if (!menu) return false;
      auto again = window(true);
      if (!again || (*again)["x"] != (*menu)["x"] || (*again)["y"] != (*menu)["y"]) return false;
      // The last item, "Sair", at the bottom of the window.
      desktop->click((*menu)["x"].get<int>() + 40, (*menu)["y"].get<int>() + (*menu)["height"].get<int>() - 18);
      return eventually([&] { return program->program_exit().has_value(); }, std::chrono::seconds(3));
    });
  }
  // GNOME Shell's own script (the session's shell answers it in the tests' unsafe mode), on window
  // main: the answer's text, or "" where the script failed (no such window, say).
  std::string gnome_eval(const std::string& on_main) const {
    auto r = desktop->run(
        {"gdbus", "call", "--session", "-d", "org.gnome.Shell", "-o", "/org/gnome/Shell", "-m", "org.gnome.Shell.Eval",
         "const w = global.get_window_actors().map(a => a.meta_window).find(w => w.get_pid() == " +
             std::to_string(pid) + " && w.get_title() == 'Kerbvane Desktop'); String(" + on_main + ")"});
    // gdbus prints "(true, 'answer')", the answer being the script's value as JSON.
    const std::string ok = "(true, '";
    auto end = r.out.rfind("')");
    if (!r.out.starts_with(ok) || end == std::string::npos || end < ok.size()) return {};
    auto value = nlohmann::json::parse(r.out.substr(ok.size(), end - ok.size()), nullptr, false);
    return value.is_string() ? value.get<std::string>() : std::string();
  }
  // Closes window main as the desktop's user does: GNOME's close (its top bar's Quit sends the
  // same), KWin's frame button (its rectangle holds the frame), else the page's own button at the
  // right end of its title bar (sway's rectangle is the window's own, below sway's title).
  void close_main(const nlohmann::json& main) const {
    int x = main["x"].get<int>(), y = main["y"].get<int>(), width = main["width"].get<int>();
    if (desktop->desktop() == "gnome") gnome_eval("w.delete(global.get_current_time())");
    else if (desktop->desktop() == "kde" && main["decorated"] == true) desktop->click(x + width - 19, y + 18);
    else desktop->click(x + width - 32, y + 17);
  }
  // The bus name of the program's StatusNotifierItem.
  std::string item_name() const {
    auto r = desktop->run({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus",
                           "-m", "org.freedesktop.DBus.ListNames"});
    std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(pid) + "-";
    auto at = r.out.find(prefix);
    if (at == std::string::npos) return {};
    return r.out.substr(at, r.out.find('\'', at) - at);
  }
  bool exited_with(int code) {
    program->finish(kv::test::kPatience);
    return program->program_exit() == code;
  }
};

// kv_tray_host as a panel that starts on its own: it owns the watcher's name and prints what
// registers with it.
struct LateHost {
  const DesktopRun& run;
  std::optional<kv::test::ChildProcess> child;
  std::string pid;  // the host's own (on sway the command runs it through runuser)
  LateHost(const DesktopRun& run, const std::string& fifo) : run(run) {
    auto argv = run.desktop->run_command({KV_TRAY_HOST, (run.home.root() / fifo).string(), "-"});
    child.emplace(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  }
  bool ready() {
    auto line = child->read_line();
    if (!line || !line->starts_with("KV_TRAY_READY ")) return false;
    pid = line->substr(14);
    return true;
  }
  bool says(const std::string& prefix) {
    while (auto line = child->read_line())
      if (line->starts_with(prefix)) return true;
    return false;
  }
  ~LateHost() {
    if (!pid.empty()) run.desktop->run({"kill", pid});
    child->wait();
  }
};

class TrayInDesktop : public ::testing::TestWithParam<std::string> {};

TEST_P(TrayInDesktop, ALateHostAndItsRestartGetTheItemAndItsMenuEndsTheProgram) {
  DesktopRun run(GetParam());
  ASSERT_TRUE(run.program->wait_for_log("Application setup complete", kv::test::kPatience))
      << log_tail(run.program->log());
  // No GTK critical at the start (the XEmbed icon used to be made on Wayland too).
  EXPECT_EQ(run.program->log().find("assertion '"), std::string::npos) << log_tail(run.program->log());

  for (const char* fifo : {"tray-1.pipe", "tray-2.pipe"}) {
    SCOPED_TRACE(fifo);
    LateHost host(run, fifo);
    ASSERT_TRUE(host.ready());
    EXPECT_TRUE(host.says("KV_TRAY_ITEM ")) << "the item did not register\n" << log_tail(run.program->log());
  }

  // A host without a menu of its own asks for it.
  std::string item = run.item_name();
  ASSERT_FALSE(item.empty());
  auto asked = run.desktop->run({"gdbus", "call", "--session", "-d", item, "-o", "/StatusNotifierItem", "-m",
                                 "org.kde.StatusNotifierItem.ContextMenu", "600", "30"});
  ASSERT_EQ(asked.status, 0) << asked.out;
  ASSERT_TRUE(run.quit_from_menu()) << "no menu, or its Sair did not end the program\n" << log_tail(run.program->log());
  EXPECT_TRUE(run.exited_with(0)) << log_tail(run.program->log());
  EXPECT_NE(run.program->log().find("User requested quit from tray"), std::string::npos);
}

// No tray icon anywhere: the close keeps window main where the user finds it, and the launcher's
// Quit (the desktop entry's action, run as the desktop runs it) ends the program.
class NoTrayInDesktop : public ::testing::TestWithParam<std::string> {};

TEST_P(NoTrayInDesktop, ACloseMinimisesAndTheEntrysQuitEndsTheProgram) {
  DesktopRun run(GetParam());
  ASSERT_TRUE(run.program->wait_for_log("Application setup complete", kv::test::kPatience));
  std::optional<nlohmann::json> main;
  ASSERT_TRUE(eventually([&] { return (main = run.window(false)).has_value(); }));
  // Until the page has drawn its title bar, a click there finds no button, and the desktop may
  // place the window after listing it: read and clicked again then.
  ASSERT_TRUE(eventually([&] {
    if ((main = run.window(false))) run.close_main(*main);
    return run.program->wait_for_log("window main minimised instead of hidden", std::chrono::seconds(3));
  })) << log_tail(run.program->log());
  EXPECT_TRUE(run.window(false)) << "window main is gone from the desktop's windows";
  // GNOME tells: minimised (it stays in the overview and Alt+Tab); sway has no minimised state.
  if (run.desktop->desktop() == "gnome")
    EXPECT_TRUE(eventually([&] { return run.gnome_eval("w.minimized") == "true"; }));

  // The shipped entry's Quit action, with this build's program in place of the installed one.
  auto action = kv::test::desktop_action_exec(KV_SHIPPED_ENTRY, "Quit");
  ASSERT_EQ(action.size(), 2u);
  EXPECT_EQ(fs::path(action[0]).filename(), "kerbvane-desktop");
  auto quit = run.desktop->run({KV_PROGRAM, action[1]});
  EXPECT_EQ(quit.status, 0) << quit.out;
  EXPECT_TRUE(run.exited_with(0)) << log_tail(run.program->log());
  EXPECT_NE(run.program->log().find("Quit requested by a later launch"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Each, TrayInDesktop, ::testing::Values("gnome", "kde", "sway"),
                         [](const auto& info) { return info.param; });
// X11 with xfwm4 too: there the window manager iconifies window main.
INSTANTIATE_TEST_SUITE_P(Each, NoTrayInDesktop, ::testing::Values("x11", "gnome", "kde", "sway"),
                         [](const auto& info) { return info.param; });

// GNOME's own Quit (the dash's right click, the top bar's app menu) asks the application through
// its "quit" action, which the shell finds from window main; without it the shell closes the
// windows, which the close rule keeps. It ends the program as the tray's Sair does, with the
// AppIndicator extension's icon and without.
class GnomeQuit : public ::testing::TestWithParam<bool> {};

TEST_P(GnomeQuit, TheShellsRequestQuitEndsTheProgram) {
  DesktopRun run("gnome", {.tray = GetParam()});
  ASSERT_TRUE(run.program->wait_for_log(GetParam() ? "a tray host shows the tray icon" : "Application setup complete",
                                        kv::test::kPatience))
      << log_tail(run.program->log());
  const std::string app = "imports.gi.Shell.WindowTracker.get_default().get_window_app(w)";
  // The shell reads the application's actions over the bus once it has seen the window, as it
  // does before a user's right click can come.
  eventually([&] { return run.gnome_eval(app + ".action_group.has_action('app.quit')") == "true"; });
  ASSERT_EQ(run.gnome_eval(app + ".request_quit()"), "true") << log_tail(run.program->log());
  EXPECT_TRUE(eventually([&] { return run.program->program_exit().has_value(); }, std::chrono::seconds(10)))
      << "the program still runs\n"
      << log_tail(run.program->log());
  EXPECT_TRUE(run.exited_with(0)) << log_tail(run.program->log());
  EXPECT_NE(run.program->log().find("User requested quit from the desktop"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Gnome, GnomeQuit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "with_its_tray" : "without_a_tray"; });

// Where the desktop's own tray shows the icon (GNOME's AppIndicator extension, plasmashell,
// swaybar), a close hides window main as before, and a second launch shows it again.
class WithTheDesktopsTray : public ::testing::TestWithParam<std::string> {};

TEST_P(WithTheDesktopsTray, ACloseHidesTheWindowAndASecondLaunchShowsIt) {
  DesktopRun run(GetParam(), {.tray = true});
  ASSERT_TRUE(run.program->wait_for_log("a tray host shows the tray icon", kv::test::kPatience))
      << log_tail(run.program->log());
  std::optional<nlohmann::json> main;
  ASSERT_TRUE(eventually([&] { return (main = run.window(false)).has_value(); }));
  ASSERT_TRUE(eventually([&] {
    if ((main = run.window(false))) run.close_main(*main);
    return eventually([&] { return !run.window(false); }, std::chrono::seconds(3));
  })) << log_tail(run.program->log());
  EXPECT_EQ(run.program->log().find("minimised instead of hidden"), std::string::npos);
  auto again = run.desktop->run({KV_PROGRAM});
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(eventually([&] { return run.window(false).has_value(); })) << "window main did not come back";
  EXPECT_TRUE(run.program->signal_program(SIGTERM));
  EXPECT_TRUE(run.exited_with(0)) << log_tail(run.program->log());
}

INSTANTIATE_TEST_SUITE_P(Each, WithTheDesktopsTray, ::testing::Values("gnome", "kde", "sway"),
                         [](const auto& info) { return info.param; });

// swaybar 1.7 draws no menu: its right click calls ContextMenu, and the program shows its own.
TEST(TrayInSway, SwaybarsRightClickShowsTheMenuAndSairEndsTheProgram) {
  DesktopRun run("sway", {.tray = true});
  ASSERT_TRUE(run.program->wait_for_log("System tray initialized", kv::test::kPatience));
  // The icon is the bar's last, at its right end (the bar is 1280 px wide and about 20 high).
  ASSERT_TRUE(eventually([&] {
    run.desktop->click(1268, 10, 3);
    return eventually([&] { return run.window(true).has_value(); }, std::chrono::seconds(2));
  })) << "no menu appeared";
  ASSERT_TRUE(run.quit_from_menu()) << "its Sair did not end the program\n" << log_tail(run.program->log());
  EXPECT_TRUE(run.exited_with(0)) << log_tail(run.program->log());
  EXPECT_NE(run.program->log().find("User requested quit from tray"), std::string::npos);
}

}  // namespace
