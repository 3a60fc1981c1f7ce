// The program run from where `cmake --install` put it.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installed_program.hpp"
#include "patience.hpp"
#include "program_process.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using kv::test::log_tail;

namespace {
// The names of an ELF64 file's sections, read from its section header table; empty if it is none.
std::vector<std::string> section_names(const fs::path& file) {
  std::string bytes = kv::test::read_file(file);
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header || bytes.compare(0, SELFMAG, ELFMAG) != 0) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  auto section = [&](size_t i) {
    Elf64_Shdr s{};
    size_t at = header.e_shoff + i * sizeof s;
    if (at + sizeof s <= bytes.size()) std::memcpy(&s, bytes.data() + at, sizeof s);
    return s;
  };
  const Elf64_Shdr names = section(header.e_shstrndx);
  std::vector<std::string> out;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    size_t at = names.sh_offset + section(i).sh_name;
    if (at < bytes.size()) out.emplace_back(bytes.c_str() + at);
  }
  return out;
}
}  // namespace

// The install lays the program stripped: no debug sections, no symbol table, whether it goes to a
// prefix or is staged for a package.
TEST(Installed, TheProgramIsStripped) {
  for (bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "DESTDIR" : "prefix");
    kv::test::TempHome home;
    auto installed = staged ? kv::test::install_program("/usr", home.root() / "stage")
                            : kv::test::install_program(home.root() / "prefix");
    ASSERT_EQ(installed.status, 0) << installed.output;
    auto names = section_names(installed.executable);
    ASSERT_NE(std::find(names.begin(), names.end(), ".text"), names.end()) << "not an ELF64 program";
    for (const auto& name : names) {
      EXPECT_FALSE(name.starts_with(".debug") || name.starts_with(".zdebug")) << name;
      EXPECT_NE(name, ".symtab");
    }
  }
}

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
