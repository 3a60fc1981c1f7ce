/*
 * Runs cmake's install step for this build as a child process, keeps its combined output and exit
 * status, and works out where the installed files and executable land.
 */
#include "installed_program.hpp"

#include "child_process.hpp"

namespace kv::test {

Installation install_program(const std::filesystem::path& prefix, const std::filesystem::path& destdir) {
  ChildProcess::Options options;
  options.stderr_too = true;
  options.env["DESTDIR"] = destdir.empty() ? std::nullopt : std::optional<std::string>(destdir.string());
  ChildProcess cmake(KV_CMAKE_COMMAND, {"--install", KV_BUILD_DIR, "--prefix", prefix.string()}, options);
  Installation out;
  while (auto line = cmake.read_line()) out.output += *line + "\n";
  out.status = cmake.wait();
  // For example, destdir /tmp/d and prefix /usr give root /tmp/d/usr.
  out.root = destdir.empty() ? prefix : destdir / prefix.relative_path();
  out.executable = out.root / "bin" / "kerbvane-desktop";
  return out;
}

}  // namespace kv::test
