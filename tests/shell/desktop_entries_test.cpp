// The desktop entries as the distribution's own tools read them: the shipped entry, and the
// autostart entry written for executables whose paths need the Exec key's quoting. The validator
// has nothing to say about either (not even a hint), and desktop-file-install takes the shipped one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "shell/xdg_autostart.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using kv::test::ChildProcess;

namespace {
struct ToolRun {
  std::optional<int> status;
  std::string output;  // standard output and standard error, as they came
};

ToolRun run_tool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" 2>&1", tool};
  all.insert(all.end(), args.begin(), args.end());
  ChildProcess child("/bin/sh", all);
  ToolRun run;
  while (auto line = child.read_line()) run.output += *line + "\n";
  run.status = child.wait();
  return run;
}

ToolRun validate(const fs::path& entry) { return run_tool(KV_DESKTOP_FILE_VALIDATE, {entry.string()}); }
}  // namespace

TEST(DesktopEntries, TheShippedEntryPassesTheValidatorAndInstalls) {
  auto run = validate(KV_SHIPPED_ENTRY);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "");

  kv::test::TempHome home;
  auto dir = home.root() / "applications";
  auto install = run_tool(KV_DESKTOP_FILE_INSTALL, {"--dir=" + dir.string(), KV_SHIPPED_ENTRY});
  EXPECT_EQ(install.status, 0) << install.output;
  EXPECT_TRUE(fs::exists(dir / "io.orvanta.client.desktop")) << install.output;
}

TEST(DesktopEntries, TheAutostartEntryPassesTheValidatorWhateverTheExecutablesPath) {
  // The executable's path, and the Exec value the entry must carry for it.
  struct Case {
    const char* path;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/kerbvane-desktop", R"(Exec="/usr/bin/kerbvane-desktop")"},
      {"/opt/Kerbvane Desktop/kerbvane-desktop", R"(Exec="/opt/Kerbvane Desktop/kerbvane-desktop")"},
      {"/home/ana/100% sim/kerbvane-desktop", R"(Exec="/home/ana/100%% sim/kerbvane-desktop")"},
      {"/home/ana/$HOME `x` \"q\"/kerbvane-desktop", R"(Exec="/home/ana/\\$HOME \\`x\\` \\"q\\"/kerbvane-desktop")"},
      {"/home/ana/back\\slash/kerbvane-desktop", R"(Exec="/home/ana/back\\\\slash/kerbvane-desktop")"},
      {"/home/ana/Simulação/kerbvane-desktop", R"(Exec="/home/ana/Simulação/kerbvane-desktop")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    kv::test::TempHome home;
    kv::shell::XdgAutostart autostart(c.path);
    ASSERT_TRUE(autostart.enable());
    auto entry = autostart.entry_path();
    ASSERT_TRUE(entry);
    auto text = kv::test::read_file(*entry);
    EXPECT_NE(text.find(std::string(c.exec) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=io.orvanta.client\n"), std::string::npos) << text;  // the installed icon's name
    auto run = validate(*entry);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "") << text;
  }
}
