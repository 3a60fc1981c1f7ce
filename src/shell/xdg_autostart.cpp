#include "shell/xdg_autostart.hpp"

#include <fmt/format.h>

#include <fstream>

#include "platform/known_folders.hpp"
#include "support/atomic_file.hpp"

namespace kv::shell {
namespace fs = std::filesystem;
namespace {
// Quoting of the desktop-entry Exec key: the argument in double quotes, with ", `, $ and \ escaped,
// and % doubled, as a single % starts a field code (a folder named "100%" would otherwise be read
// as one).
std::string quote_exec(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  // The key's own string escaping doubles each backslash once more.
  std::string escaped;
  for (char c : out) {
    escaped += c;
    if (c == '\\') escaped += '\\';
  }
  return escaped;
}
}  // namespace

XdgAutostart::XdgAutostart(fs::path executable) : executable_(std::move(executable)) {}

Result<fs::path> XdgAutostart::entry_path() const {
  auto cfg = platform::config_dir();
  if (!cfg) return fail("no configuration folder (HOME is not set)");
  return *cfg / "autostart" / kAutostartEntryName;
}

std::string XdgAutostart::exec_line() const { return "Exec=" + quote_exec(executable_.string()); }

Result<bool> XdgAutostart::is_enabled() {
  auto p = entry_path();
  if (!p) return fail(p.error());
  std::error_code ec;
  if (!fs::exists(*p, ec)) return false;
  // An entry left by another copy of the program (a build folder, an earlier install) would start
  // that one at login: it is pointed at this executable. One written before entries named the
  // icon gets it.
  std::ifstream in(*p);
  bool ours = false, icon = false;
  for (std::string line; std::getline(in, line);) {
    ours = ours || line == exec_line();
    icon = icon || line.starts_with("Icon=");
  }
  if (ours && icon) return true;
  if (Status s = enable(); !s) return fail(s.error());
  return true;
}

Status XdgAutostart::enable() {
  auto p = entry_path();
  if (!p) return fail(p.error());
  std::error_code ec;
  fs::create_directories(p->parent_path(), ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", p->parent_path().string(), ec.message()));
  std::string body = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Kerbvane Desktop\nIcon={}\n{}\nX-GNOME-Autostart-enabled=true\n",
      kAutostartIconName, exec_line());
  return write_file_atomic(*p, body, 0644);
}

Status XdgAutostart::disable() {
  auto p = entry_path();
  if (!p) return fail(p.error());
  std::error_code ec;
  fs::remove(*p, ec);
  if (ec) return fail(fmt::format("cannot remove {}: {}", p->string(), ec.message()));
  return ok();
}
}  // namespace kv::shell
