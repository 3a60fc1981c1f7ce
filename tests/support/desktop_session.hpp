#pragma once
// A real desktop session for a test: tests/support/desktop/desktop.sh (which says what each
// desktop is and how it is driven) started in a folder of its own, stopped by the destructor.
//
//   kv::test::DesktopSession desktop("gnome");              // x11 | gnome | kde | sway
//   auto game_log = desktop.dir() / "game.log";
//   desktop.start_game(game_log);                          // fullscreen, solid colour (GameOptions)
//   desktop.wait_window("^Game$", {.focused = true, .fullscreen = true});
//   desktop.keys({"k"});                                   // to the focused window; "Alt_L+Tab" a chord
//   desktop.click(100, 100); desktop.drag(40, 40, 300, 200);
//   auto rgb = desktop.pixel(10, 10);                      // one pixel of a fresh screenshot
//   desktop.screenshot(png); DesktopSession::pixels(png, {{0, 0}, {24, 24}});  // several of one
//   for (const auto& w : desktop.windows()) w["title"], w["focused"], w["fullscreen"], ...
//   kv::test::ProgramProcess program(KV_PROGRAM, log, {}, {}, &desktop);  // the program inside it
//
// The session has its own display, runtime folder, session bus and keyring (in options.home, by
// default a folder of the session's own). On sway every client runs as the session's user:
// `own(path)` hands it a folder the program must write (its HOME). Link kv_test_support and add
// a dependency on kv_desktop_tools (and on kv_x_windows for x11).
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kv::test {

struct DesktopOptions {
  bool bare = false;                 // x11: no window manager (the plain Xvfb display)
  bool tray = false;                 // the desktop's own tray host (gnome, kde, sway)
  std::string keyring = "unlocked";  // unlocked | no-password | locked | none
  std::filesystem::path home;        // the keyring's HOME; empty: the session's own
  // Lays files into the session's own HOME (what the desktop finds there at login) before it
  // starts; gnome and kde read it (sway runs in its user's home).
  std::function<void(const std::filesystem::path&)> prepare_home;
};

struct WindowWanted {
  bool focused = false;
  bool fullscreen = false;
};

struct GameOptions {
  bool windowed = false;          // 800x600 instead of fullscreen
  std::string colour = "cc2222";  // RRGGBB
  std::string title = "Game";
};

using Rgb = std::array<int, 3>;

// What a command printed and how it ended (its exit code, or 128 + the signal).
struct CommandOutput {
  int status = -1;
  std::string out;
};

class DesktopSession {
 public:
  // Starts the session; throws std::runtime_error with the script's words when it cannot.
  explicit DesktopSession(std::string desktop, DesktopOptions options = {});
  ~DesktopSession();  // stops it and removes its folder
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& desktop() const { return desktop_; }
  bool wayland() const { return desktop_ != "x11"; }
  const std::filesystem::path& dir() const { return dir_; }
  // The client environment: NAME=value entries (DISPLAY, WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS...).
  std::vector<std::string> env() const;
  // The command line that runs `args` inside the session as its client (desktop.sh run DIR ...).
  std::vector<std::string> run_command(const std::vector<std::string>& args) const;
  // Runs `args` inside the session and waits for its end.
  CommandOutput run(const std::vector<std::string>& args) const;
  // The user the clients run as; own() hands `path` (recursively) to it where that is another user.
  std::string user() const;
  void own(const std::filesystem::path& path) const;

  void screenshot(const std::filesystem::path& png) const;
  static Rgb pixel(const std::filesystem::path& png, int x, int y);
  // Several pixels of one PNG at once: points are {x, y}.
  static std::vector<Rgb> pixels(const std::filesystem::path& png, const std::vector<std::array<int, 2>>& points);
  Rgb pixel(int x, int y) const;  // of a fresh screenshot
  // One JSON object per window: title, app, client, pid, focused, fullscreen, above, x, y, width,
  // height, skip_taskbar, in_switcher, decorated (null where the desktop does not tell).
  std::vector<nlohmann::json> windows() const;
  // The first window whose title matches the regular expression `title` (ECMAScript/Python
  // syntax) and is as wanted, once there is one; throws after desktop.sh's wait.
  nlohmann::json wait_window(const std::string& title, WindowWanted wanted = {}) const;
  void activate(const std::string& title) const;
  // Moves the first window whose title matches (the top-left corner of its frame) to x, y.
  void move(const std::string& title, int x, int y) const;
  void keys(const std::vector<std::string>& keys) const;
  void click(int x, int y, int button = 1) const;
  void drag(int x1, int y1, int x2, int y2) const;
  // The stand-in game, its window listed; answers its PID. Its log at `log` (FocusIn, FocusOut,
  // KeyPress lines).
  pid_t start_game(const std::filesystem::path& log, const GameOptions& options = {}) const;

  // Ends the session now (the destructor does otherwise).
  void stop();

 private:
  std::string call(const std::vector<std::string>& args) const;  // throws on a failure
  std::string desktop_;
  std::filesystem::path dir_;
  bool stopped_ = false;
};

// The processes that carry the mark of the session in `dir` (KV_DESKTOP_SESSION=dir): after its
// stop, none.
std::vector<pid_t> session_processes(const std::filesystem::path& dir);

// The path of desktop.sh and of its helpers' folder, as the build set them.
std::string desktop_script();
std::string desktop_tools();

// How a test starts the real program (or another client): `command` inside `desktop`, or, with
// none, inside a bare X display and a session bus of its own that end with it (desktop.sh with
// x11 --bare). The environment is this process's less its display, bus, log filter and page
// script, with NO_COLOR, NO_AT_BRIDGE, GDK_BACKEND=x11 on X11 (a Wayland desktop leaves GTK its
// own choice) and `extra` (NAME=value, replacing an entry of the same name) on top.
struct ClientLaunch {
  std::vector<std::string> argv;  // argv[0] is the program to spawn
  std::vector<std::string> env;
};
ClientLaunch client_launch(const DesktopSession* desktop, const std::vector<std::string>& command,
                           const std::vector<std::string>& extra = {});

}  // namespace kv::test
