// `cmake --install` into a prefix of the test's own: the program, a desktop entry the validator
// accepts whose every Exec names the installed program, and its icon in the hicolor theme at
// every size the build has.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "installed_program.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using kv::test::ChildProcess;

namespace {
struct ToolRun {
  std::optional<int> status;
  std::string output;
};

ToolRun validate(const fs::path& entry) {
  ChildProcess::Options options;
  options.stderr_too = true;
  ChildProcess child(KV_DESKTOP_FILE_VALIDATE, {entry.string()}, options);
  ToolRun run;
  while (auto line = child.read_line()) run.output += *line + "\n";
  run.status = child.wait();
  return run;
}

// The values of `key` in the entry, in every group.
std::vector<std::string> values_of(const std::string& entry, const std::string& key) {
  std::vector<std::string> out;
  std::regex line("^" + key + "=(.*)$", std::regex::multiline);
  for (std::sregex_iterator it(entry.begin(), entry.end(), line), end; it != end; ++it) out.push_back((*it)[1]);
  return out;
}

// Width and height from a PNG's header.
std::pair<int, int> png_size(const std::string& bytes) {
  auto be32 = [&](size_t at) {
    return (int(uint8_t(bytes[at])) << 24) | (int(uint8_t(bytes[at + 1])) << 16) | (int(uint8_t(bytes[at + 2])) << 8) |
           int(uint8_t(bytes[at + 3]));
  };
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  return {be32(16), be32(20)};
}
}  // namespace

TEST(Install, LaysOutTheProgramItsDesktopEntryAndItsIcons) {
  // The prefix (under the test's folder, or as given) and DESTDIR (under the test's folder), and
  // the Exec value the installed entry must carry for them.
  struct Case {
    const char* prefix;
    const char* destdir;
    const char* exec;  // with @ standing for the test's folder
  };
  const Case cases[] = {
      {"@/local", "", R"("@/local/bin/kerbvane-desktop")"},
      {"@/Sim Racing 100%", "", R"("@/Sim Racing 100%%/bin/kerbvane-desktop")"},
      // A package build: staged under DESTDIR, naming the program where the package puts it.
      {"/usr", "@/stage", R"("/usr/bin/kerbvane-desktop")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    kv::test::TempHome home;
    auto here = [&](std::string s) { return std::regex_replace(s, std::regex("@"), home.root().string()); };
    const std::string destdir = here(c.destdir);
    auto installed = kv::test::install_program(here(c.prefix), destdir);
    ASSERT_EQ(installed.status, 0) << installed.output;

    struct stat st {};
    ASSERT_EQ(::stat(installed.executable.c_str(), &st), 0) << installed.output;
    EXPECT_TRUE(st.st_mode & S_IXOTH) << installed.executable;

    auto entry_path = installed.root / "share/applications/io.orvanta.client.desktop";
    auto run = validate(entry_path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    auto entry = kv::test::read_file(entry_path);
    auto execs = values_of(entry, "Exec");
    ASSERT_FALSE(execs.empty()) << entry;
    for (const auto& exec : execs) EXPECT_TRUE(exec.starts_with(here(c.exec))) << exec;
    EXPECT_EQ(values_of(entry, "Icon"), std::vector<std::string>{"io.orvanta.client"});

    size_t sizes = 0;
    for (const auto& source : fs::directory_iterator(KV_ICON_SOURCES)) {
      std::smatch m;
      auto name = source.path().filename().string();
      if (!std::regex_match(name, m, std::regex(R"((\d+)x\1\.png)"))) continue;
      ++sizes;
      SCOPED_TRACE(name);
      auto icon = installed.root / "share/icons/hicolor" / source.path().stem() / "apps/io.orvanta.client.png";
      ASSERT_TRUE(fs::exists(icon));
      auto bytes = kv::test::read_file(icon);
      EXPECT_EQ(bytes, kv::test::read_file(source.path()));
      int px = std::stoi(m[1]);
      EXPECT_EQ(png_size(bytes), std::make_pair(px, px));
    }
    EXPECT_EQ(sizes, 6u);
  }
}
