/*
 * Drives desktop.sh for tests: each session operation becomes a call of the script with a verb and
 * the session's folder, run as a child process whose output lines are collected within a patience
 * limit. The constructor makes a fresh temporary folder and starts the session there; if the start
 * fails, it stops the session and removes the folder before throwing. stop(), or else the
 * destructor, does that cleanup once. call() turns a nonzero exit into an exception, while run()
 * and pixels() deal with the status themselves. client_launch builds the argv and environment for
 * spawning a program inside a session or inside a bare X display.
 */
#include "desktop_session.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "child_process.hpp"

// The process environment, which client_launch copies before filtering it.
extern char** environ;

namespace kv::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// A session's start waits for its compositor, its XWayland and its tray host on a busy machine.
constexpr auto kScriptPatience = 180s;

// `with_errors`: the script's standard error is read with its output (for a message).
CommandOutput call_script(const std::vector<std::string>& args, bool with_errors = false) {
  ChildProcess::Options options;
  // Every script call gets the helpers' folder, whatever the calling test's environment holds.
  options.env["KV_DESKTOP_TOOLS"] = desktop_tools();
  options.stderr_too = with_errors;
  ChildProcess child(desktop_script(), args, options);
  CommandOutput result;
  while (auto line = child.read_line(kScriptPatience)) result.out += *line + "\n";
  auto status = child.wait(kScriptPatience);
  // A wait that yields no status reports -1, which every caller treats as a failure because it is
  // not 0.
  result.status = status ? *status : -1;
  return result;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  // The separator goes only before later words: {"start", "sway"} gives "start sway".
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}
}  // namespace

std::string desktop_script() { return KV_DESKTOP_SH; }

std::vector<pid_t> session_processes(const fs::path& dir) {
  std::vector<pid_t> out;
  std::string mark = "KV_DESKTOP_SESSION=" + dir.string();
  std::error_code ec;
  // With the error_code overloads, an unreadable /proc ends the scan quietly instead of throwing.
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only all-digit names are process folders; names such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "environ", std::ios::binary);
    // Entries are NUL-separated and must match whole, so a session in /tmp/kv-desktop-ab does not
    // claim processes marked /tmp/kv-desktop-abc.
    for (std::string entry; std::getline(in, entry, '\0');)
      if (entry == mark) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}
std::string desktop_tools() { return KV_DESKTOP_TOOLS; }

DesktopSession::DesktopSession(std::string desktop, DesktopOptions options) : desktop_(std::move(desktop)) {
  std::string pattern = (fs::temp_directory_path() / "kv-desktop-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so afterwards pattern names the folder it created.
  if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  dir_ = pattern;
  if (options.prepare_home) {
    fs::create_directories(dir_ / "home");
    options.prepare_home(dir_ / "home");
  }
  std::vector<std::string> args = {"start", desktop_, dir_.string(), "--keyring", options.keyring};
  if (options.bare) args.push_back("--bare");
  if (options.tray) args.push_back("--tray");
  if (!options.home.empty()) args.insert(args.end(), {"--home", options.home.string()});
  // Standard error is kept so that the exception below carries the script's own explanation.
  auto started = call_script(args, true);
  if (started.status != 0) {
    // The destructor never runs for a constructor that throws, so this is the only stop and
    // removal that will happen for what the failed start left behind.
    call_script({"stop", dir_.string()});
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw std::runtime_error("the " + desktop_ + " session did not start (desktop.sh " + joined(args) +
                             "): " + started.out);
  }
}

DesktopSession::~DesktopSession() { stop(); }

void DesktopSession::stop() {
  // An explicit stop() followed by the destructor calls the script only once.
  if (stopped_) return;
  stopped_ = true;
  call_script({"stop", dir_.string()});
  std::error_code ec;
  // Removal errors go into ec and are dropped, so neither stop() nor the destructor throws from
  // here.
  fs::remove_all(dir_, ec);
}

std::string DesktopSession::call(const std::vector<std::string>& args) const {
  auto result = call_script(args);
  if (result.status != 0)
    throw std::runtime_error("desktop.sh " + joined(args) + " failed (" + std::to_string(result.status) +
                             "): " + result.out);
  return result.out;
}

std::vector<std::string> DesktopSession::env() const {
  std::vector<std::string> out;
  std::istringstream in(call({"env", dir_.string()}));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<std::string> DesktopSession::run_command(const std::vector<std::string>& args) const {
  // Only builds the command line; nothing runs until the caller spawns it.
  std::vector<std::string> out = {desktop_script(), "run", dir_.string()};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

CommandOutput DesktopSession::run(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"run", dir_.string()};
  all.insert(all.end(), args.begin(), args.end());
  // Unlike call(), a nonzero exit is returned in status, not thrown.
  return call_script(all);
}

std::string DesktopSession::user() const {
  auto out = call({"user", dir_.string()});
  // Keeps only the first line, without its newline.
  return out.substr(0, out.find('\n'));
}

void DesktopSession::own(const fs::path& path) const { call({"own", dir_.string(), path.string()}); }

void DesktopSession::screenshot(const fs::path& png) const { call({"shot", dir_.string(), png.string()}); }

std::vector<Rgb> DesktopSession::pixels(const fs::path& png, const std::vector<std::array<int, 2>>& points) {
  std::vector<std::string> args = {"pixel", png.string()};
  for (const auto& [x, y] : points) args.insert(args.end(), {std::to_string(x), std::to_string(y)});
  auto result = call_script(args);
  // Each point must receive three integers. With two points and output "1 2 3", the second read
  // fails, status becomes -1, and the call throws even though the script exited 0.
  std::vector<Rgb> out(points.size(), Rgb{-1, -1, -1});
  std::istringstream in(result.out);
  for (auto& rgb : out)
    if (!(in >> rgb[0] >> rgb[1] >> rgb[2])) result.status = -1;
  if (result.status != 0) throw std::runtime_error("cannot read the pixels asked of " + png.string());
  return out;
}

Rgb DesktopSession::pixel(const fs::path& png, int x, int y) { return pixels(png, {{x, y}}).front(); }

Rgb DesktopSession::pixel(int x, int y) const {
  // The same file in the session folder is overwritten on each call.
  auto png = dir_ / "pixel.png";
  screenshot(png);
  return pixel(png, x, y);
}

std::vector<nlohmann::json> DesktopSession::windows() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(call({"windows", dir_.string()}));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

nlohmann::json DesktopSession::wait_window(const std::string& title, WindowWanted wanted) const {
  std::vector<std::string> args = {"wait-window", dir_.string(), title};
  if (wanted.focused) args.push_back("focused");
  if (wanted.fullscreen) args.push_back("fullscreen");
  auto out = call(args);
  // Only the first line printed is parsed, as the single matching window.
  return nlohmann::json::parse(out.substr(0, out.find('\n')));
}

void DesktopSession::activate(const std::string& title) const { call({"activate", dir_.string(), title}); }
void DesktopSession::move(const std::string& title, int x, int y) const {
  call({"move", dir_.string(), title, std::to_string(x), std::to_string(y)});
}

void DesktopSession::keys(const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"key", dir_.string()};
  args.insert(args.end(), keys.begin(), keys.end());
  call(args);
}

void DesktopSession::click(int x, int y, int button) const {
  call({"click", dir_.string(), std::to_string(x), std::to_string(y), std::to_string(button)});
}

void DesktopSession::drag(int x1, int y1, int x2, int y2) const {
  call({"drag", dir_.string(), std::to_string(x1), std::to_string(y1), std::to_string(x2), std::to_string(y2)});
}

pid_t DesktopSession::start_game(const fs::path& log, const GameOptions& options) const {
  std::vector<std::string> args = {"game",         dir_.string(), log.string(), "--color",
                                   options.colour, "--title",     options.title};
  if (options.windowed) args.push_back("--windowed");
  // The script prints the game's PID; output that is not a number makes std::stol throw.
  return static_cast<pid_t>(std::stol(call(args)));
}

ClientLaunch client_launch(const DesktopSession* desktop, const std::vector<std::string>& command,
                           const std::vector<std::string>& extra) {
  ClientLaunch out;
  // Keeps the name together with its '=': "PATH=/bin" gives "PATH=". An entry without '=' gives an
  // empty name, because npos + 1 wraps to 0.
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    bool dropped = false;
    for (std::string_view name :
         {"WAYLAND_DISPLAY=", "DISPLAY=", "XAUTHORITY=", "DBUS_SESSION_BUS_ADDRESS=", "GDK_BACKEND=", "NO_COLOR=",
          "SPDLOG_LEVEL=", "KV_TEST_SCRIPT=", "KV_DESKTOP_SESSION="})
      dropped = dropped || entry.starts_with(name);
    // Entries from the calling environment are kept in their original order; only the listed names
    // are left out.
    if (!dropped) out.env.emplace_back(entry);
  }
  std::vector<std::string> added = {"NO_COLOR=1", "NO_AT_BRIDGE=1", "KV_DESKTOP_TOOLS=" + desktop_tools()};
  // Both the no-session case and an x11 session run under X.
  if (!desktop || !desktop->wayland()) added.push_back("GDK_BACKEND=x11");
  added.insert(added.end(), extra.begin(), extra.end());
  // Entries are applied in order, each removing any earlier entry with the same name, so extra
  // wins: an extra "NO_COLOR=0" replaces the "NO_COLOR=1" added before it.
  for (const auto& entry : added) {
    std::erase_if(out.env, [&](const std::string& e) { return name_of(e) == name_of(entry); });
    out.env.push_back(entry);
  }
  if (desktop) out.argv = desktop->run_command(command);
  else {
    // Without a session, the command gets a bare X display with no keyring; "--" ends the script's
    // own options.
    out.argv = {desktop_script(), "with", "x11", "--bare", "--keyring", "none", "--"};
    out.argv.insert(out.argv.end(), command.begin(), command.end());
  }
  return out;
}

}  // namespace kv::test
