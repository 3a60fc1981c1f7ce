// The installed program inside the real desktops: the main window carries only the page's own
// title bar, and the desktop names the window and draws its icon from the installed desktop entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "desktop_session.hpp"
#include "installed_program.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using kv::test::DesktopSession;
using kv::test::log_tail;

namespace {
constexpr const char* kTitle = "^Kerbvane Desktop$";
// The page's title bar, as the login page draws it.
constexpr kv::test::Rgb kTitleBar = {15, 21, 40};

bool near(const kv::test::Rgb& got, const kv::test::Rgb& want) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > 8) return false;
  return true;
}

std::string describe(const kv::test::Rgb& c) {
  return std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]);
}

// The program installed into `prefix` and started inside `desktop` with the test's HOME.
struct InstalledRun {
  kv::test::Installation installed;
  std::unique_ptr<kv::test::ProgramProcess> program;

  InstalledRun(const DesktopSession& desktop, const kv::test::TempHome& home, const fs::path& prefix)
      : installed(kv::test::install_program(prefix)) {
    if (installed.status != 0) return;
    desktop.own(home.root());
    program = std::make_unique<kv::test::ProgramProcess>(installed.executable, home.root() / "program.log",
                                                         std::vector<std::string>{}, std::vector<std::string>{},
                                                         &desktop);
  }
  ~InstalledRun() {
    if (!program) return;
    program->signal_program(SIGTERM);
    program->finish(kv::test::kPatience);
  }
};

// GNOME Shell may show its overview again once the session has started, which draws the windows
// scaled down: the test looks at the desktop itself.
void leave_gnome_overview(const DesktopSession& desktop) {
  if (desktop.desktop() != "gnome") return;
  desktop.run({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell",
               "--method", "org.gnome.Shell.Eval", "Main.overview.hide()"});
}

class DesktopWindow : public ::testing::TestWithParam<std::string> {};
}  // namespace

// A frame of the desktop's own sits above the page's title bar inside the window's frame
// rectangle (the window's rectangle with the desktop's decorations); none: the rectangle's top
// rows are the page's title bar. sway reports its rectangle without its title bar, and tells
// whether it draws one.
TEST_P(DesktopWindow, HasThePagesTitleBarOnly) {
  kv::test::TempHome home;
  DesktopSession desktop(GetParam());
  InstalledRun run(desktop, home, home.root() / "prefix");
  ASSERT_EQ(run.installed.status, 0) << run.installed.output;
  auto window = desktop.wait_window(kTitle);
  kv::test::Rgb top{}, left{};
  // Listed may come before drawn (GNOME lists the window before it maps it): the rectangle is
  // read again with each screenshot.
  bool drawn = kv::test::eventually([&] {
    for (const auto& w : desktop.windows())
      if (w["title"] == "Kerbvane Desktop") window = w;
    int x = window["x"], y = std::max(0, int(window["y"])), width = window["width"];
    if (width <= 0 || window.value("mapped", true) == false) return false;
    leave_gnome_overview(desktop);
    auto shot = home.root() / "screen.png";
    desktop.screenshot(shot);
    top = DesktopSession::pixel(shot, x + width / 2, y + 3);
    left = DesktopSession::pixel(shot, x + 12, y + 3);
    return near(top, kTitleBar) && near(left, kTitleBar);
  });
  EXPECT_TRUE(drawn) << window << "\nthe window's top: " << describe(top) << ", " << describe(left) << "\n"
                     << log_tail(run.program->log());
  if (GetParam() == "sway") {
    EXPECT_EQ(window["decorated"], false) << window;
    EXPECT_EQ(window["floating"], true) << window;
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopWindow, ::testing::Values("x11", "gnome", "kde", "sway"),
                         [](const auto& info) { return info.param; });

namespace {
// What GNOME Shell's window tracker makes of the window: "desktop id|name|icon".
std::string gnome_app_of_window(const DesktopSession& desktop) {
  const std::string js =
      "(()=>{const t=imports.gi.Shell.WindowTracker.get_default();"
      "const w=global.get_window_actors().map(a=>a.meta_window).find(w=>w.get_title()=='Kerbvane Desktop');"
      "if(!w)return 'none';const a=t.get_window_app(w);const i=a.get_app_info();"
      "return a.get_id()+'|'+a.get_name()+'|'+(i&&i.get_icon()?i.get_icon().to_string():'');})()";
  return desktop
      .run({"gdbus", "call", "--session", "--dest", "org.gnome.Shell", "--object-path", "/org/gnome/Shell", "--method",
            "org.gnome.Shell.Eval", js})
      .out;
}

// The icon KWin gives the window, as Qt describes it: the theme icon's name and its sizes. The
// script prints into KWin's log.
std::string kwin_icon_of_window(const DesktopSession& desktop) {
  const std::string tag = "kvicon" + std::to_string(::getpid());
  auto script = desktop.dir() / (tag + ".js");
  std::ofstream(script) << "var cs = workspace.clientList();\n"
                           "for (var i = 0; i < cs.length; i++) if (cs[i].caption == 'Kerbvane Desktop')\n"
                           "  print('"
                        << tag << " ' + cs[i].desktopFileName + ' ' + String(cs[i].icon));\nprint('" << tag
                        << " END');\n";
  auto call = [&](const std::string& path, const std::string& method, std::vector<std::string> args) {
    std::vector<std::string> command = {"gdbus",  "call",         "--session",
                                        "--dest", "org.kde.KWin", "--object-path",
                                        path,     "--method",     "org.kde.kwin." + method};
    command.insert(command.end(), args.begin(), args.end());
    return desktop.run(command).out;
  };
  // gdbus answers "(7,)": the script's number, which is its object's path.
  auto loaded = call("/Scripting", "Scripting.loadScript", {script.string(), tag});
  auto digits = loaded.substr(1, loaded.find(',') - 1);
  call("/" + digits, "Script.run", {});
  std::string found;
  kv::test::eventually([&] {
    auto log = kv::test::read_file(desktop.dir() / "kwin.log");
    if (log.find(tag + " END") == std::string::npos) return false;
    auto at = log.find(tag + " io.");
    if (at != std::string::npos) found = log.substr(at, log.find('\n', at) - at);
    return true;
  });
  call("/Scripting", "Scripting.unloadScript", {tag});
  return found;
}

class DesktopEntry : public ::testing::TestWithParam<std::string> {};
}  // namespace

// Installed into the session's ~/.local before the session starts, as a user's login finds it:
// the desktop takes the window's name and icon from the entry named like its app id.
TEST_P(DesktopEntry, NamesTheWindowAndGivesItsIconOnceInstalled) {
  kv::test::TempHome home;
  kv::test::Installation installed;
  kv::test::DesktopOptions options;
  options.prepare_home = [&](const fs::path& session_home) {
    installed = kv::test::install_program(session_home / ".local");
  };
  DesktopSession desktop(GetParam(), options);
  ASSERT_EQ(installed.status, 0) << installed.output;
  kv::test::ProgramProcess program(installed.executable, home.root() / "program.log", {}, {}, &desktop);
  desktop.wait_window(kTitle);
  if (GetParam() == "gnome") {
    std::string app;
    EXPECT_TRUE(kv::test::eventually([&] {
      return (app = gnome_app_of_window(desktop))
                 .find("io.orvanta.client.desktop|Kerbvane Desktop|io.orvanta.client") != std::string::npos;
    })) << app;
  } else {
    auto icon = kwin_icon_of_window(desktop);
    // Every size the theme holds, so each of them was found.
    EXPECT_NE(icon.find("io.orvanta.client QVariant(QIcon, QIcon(\"io.orvanta.client\""), std::string::npos) << icon;
    for (const char* size : {"16, 16", "24, 24", "32, 32", "48, 48", "64, 64", "256, 256"})
      EXPECT_NE(icon.find(std::string("QSize(") + size + ")"), std::string::npos) << size << ": " << icon;
  }
  program.signal_program(SIGTERM);
  program.finish(kv::test::kPatience);
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopEntry, ::testing::Values("gnome", "kde"),
                         [](const auto& info) { return info.param; });
