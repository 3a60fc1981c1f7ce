// The program run from where `cmake --install` put it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "installed_program.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using kv::test::log_tail;

// Start at login is on by default. An entry written by a run from the build folder names that
// program; the first run of the installed one points it at itself.
TEST(Installed, TheLoginEntryNamesTheInstalledProgram) {
  kv::test::TempHome home;
  auto installed = kv::test::install_program(home.root() / "prefix");
  ASSERT_EQ(installed.status, 0) << installed.output;
  auto entry = home.config_home() / "autostart" / "io.orvanta.client.desktop";
  kv::test::write_file(entry, std::string("[Desktop Entry]\nType=Application\nName=Kerbvane Desktop\nExec=\"") +
                                  KV_PROGRAM + "\"\nX-GNOME-Autostart-enabled=true\n");

  kv::test::ProgramProcess program(installed.executable, home.root() / "run.log");
  ASSERT_TRUE(program.wait_for_log("Application setup complete", kv::test::kPatience)) << log_tail(program.log());
  auto text = kv::test::read_file(entry);
  EXPECT_NE(text.find("\nExec=\"" + installed.executable.string() + "\"\n"), std::string::npos) << text;
  ASSERT_TRUE(program.signal_program(SIGTERM));
  program.finish(kv::test::kPatience);
  EXPECT_EQ(program.program_exit(), 0) << log_tail(program.log());
}
