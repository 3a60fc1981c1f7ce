// The real program started inside each desktop session: its main window comes up on that
// desktop, drawn by GTK's own choice of backend (Wayland where the desktop is one), it answers a
// SIGTERM by quitting with 0, and the session's stop leaves nothing of it (or of the desktop) behind.
// The sizes the pages ask for keep the window on the screen, and a maximised window stays so.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop_session.hpp"
#include "fake_service.hpp"
#include "page_script.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "screen_image.hpp"
#include "signed_in_home.hpp"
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

constexpr const char* kUser = R"({"id":1,"email":"piloto@example.com","name":"Piloto"})";
constexpr const char* kMe = "/api/client/v1/auth/me";

// The page script: follows the test's commands, one a line in the file COMMANDS, and says when
// each is done: "maximize" (the title bar's button), "settings" (the dashboard's way there; done
// once the page has had time to size the window for it).
constexpr const char* kPageScript = R"JS(
await call("kv_test_mark", { text: "ready" });
for (let done = 0; ; await sleep(50)) {
  const lines = ((await call("kv_test_read", { path: COMMANDS })) ?? "").split("\n").filter((l) => l);
  for (; done < lines.length; ++done) {
    if (lines[done] === "maximize") await call("plugin:window|toggle_maximize", { label: "main" });
    if (lines[done] === "settings") {
      location.hash = "#/settings";
      await sleep(2000);
    }
    await call("kv_test_mark", { text: "done " + (done + 1) });
  }
}
)JS";

// The sign-in window moved to the right edge of the screen; the sign-in (the stored session's
// check, held until then) gives the dashboard's larger size: it stays inside the screen. Then,
// maximised, it stays maximised when Settings opens (sway has no maximised state).
class PageSizesInDesktop : public ::testing::TestWithParam<std::string> {};

TEST_P(PageSizesInDesktop, TheDashboardStaysOnTheScreenAndAMaximisedWindowStaysMaximised) {
  kv::test::TempHome home;
  kv::test::FakeService svc;
  svc.on("GET", "/api/client/v1/health", kv::test::Answer::json(200, "{}"));
  svc.on("GET", kMe, kv::test::Answer::json(200, std::string(R"({"authenticated":true,"user":)") + kUser + "}"));
  svc.hold("GET", kMe);
  nlohmann::ordered_json settings = {{"api_base_url", svc.base_url()},
                                     {"acc_enabled", false},
                                     {"acc_watch_path", nullptr},
                                     {"iracing_enabled", false},
                                     {"iracing_watch_path", nullptr},
                                     {"ams2_enabled", false},
                                     {"coach_mode", "off"},
                                     {"ui_locale", "en"},
                                     {"start_on_boot", false},
                                     {"minimize_to_tray", true},
                                     {"show_notifications", false}};
  kv::test::lay_signed_in_home(home, settings, svc.base_url(), kUser);
  const fs::path commands = home.root() / "commands.txt";
  std::string script = std::string(kv::test::kPageScriptPrelude) + kPageScript;
  script.replace(script.find("COMMANDS"), 8, nlohmann::json(commands.string()).dump());
  kv::test::write_file(home.root() / "page.js", script);
  kv::test::write_file(commands, "");
  DesktopSession desktop(GetParam(), kv::test::DesktopOptions{.home = home.home()});
  desktop.own(home.root());
  kv::test::ProgramProcess program(KV_PROGRAM, home.root() / "program.log", {},
                                   {"KV_TEST_SCRIPT=" + (home.root() / "page.js").string()}, &desktop);
  ASSERT_TRUE(program.wait_for_log("KV_TEST_MARK ready", kv::test::kPatience)) << log_tail(program.log());
  auto png = desktop.dir() / "screen.png";
  desktop.screenshot(png);
  const auto screen = kv::test::read_png(png);
  auto main = [&]() -> std::optional<nlohmann::json> {
    for (const auto& w : desktop.windows())
      if (w["title"] == "Kerbvane Desktop" && w["width"].get<int>() > 0) return w;
    return std::nullopt;
  };
  auto on_screen = [&](const nlohmann::json& w) {
    int x = w["x"], y = w["y"], width = w["width"], height = w["height"];
    return x >= 0 && y >= 0 && x + width <= screen.width && y + height <= screen.height;
  };

  // The sign-in window, against the screen's right edge.
  std::optional<nlohmann::json> w;
  ASSERT_TRUE(kv::test::eventually([&] { return (w = main()) && (*w)["width"].get<int>() < 700; }))
      << log_tail(program.log());
  const int right = screen.width - (*w)["width"].get<int>();
  ASSERT_TRUE(kv::test::eventually([&] {
    desktop.move("^Kerbvane Desktop$", right, (*w)["y"].get<int>());
    return kv::test::eventually([&] { return (w = main()) && (*w)["x"].get<int>() >= right - 8; },
                                std::chrono::seconds(3));
  })) << (w ? w->dump() : "no window");

  svc.release("GET", kMe);
  ASSERT_TRUE(kv::test::eventually([&] { return (w = main()) && (*w)["width"].get<int>() >= 800; }))
      << (w ? w->dump() : "no window") << "\n"
      << log_tail(program.log());
  // Where the desktop moves it back, the move may come a moment after the size.
  EXPECT_TRUE(kv::test::eventually([&] { return (w = main()) && on_screen(*w); }))
      << *w << " on a screen of " << screen.width << "x" << screen.height;

  if (GetParam() != "sway") {
    kv::test::write_file(commands, "maximize\n");
    ASSERT_TRUE(program.wait_for_log("KV_TEST_MARK done 1", kv::test::kPatience)) << log_tail(program.log());
    ASSERT_TRUE(kv::test::eventually([&] { return (w = main()) && (*w)["width"].get<int>() >= screen.width - 8; }))
        << *w;
    const auto maximised = *w;
    kv::test::write_file(commands, "maximize\nsettings\n");
    ASSERT_TRUE(program.wait_for_log("KV_TEST_MARK done 2", kv::test::kPatience)) << log_tail(program.log());
    w = main();
    ASSERT_TRUE(w);
    EXPECT_EQ((*w)["width"], maximised["width"]) << *w;
    EXPECT_EQ((*w)["height"], maximised["height"]) << *w;
  }
  program.kill_program();
  program.finish();
}

INSTANTIATE_TEST_SUITE_P(Each, PageSizesInDesktop, ::testing::Values("x11", "gnome", "kde", "sway"),
                         [](const auto& info) { return info.param; });

}  // namespace
