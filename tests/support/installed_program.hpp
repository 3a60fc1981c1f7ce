#pragma once
// The program as `cmake --install` of this build lays it out, in a prefix of the test's own.
#include <filesystem>
#include <optional>
#include <string>

namespace kv::test {

struct Installation {
  std::optional<int> status;         // cmake's exit status; none if it did not end in time
  std::string output;                // what cmake printed (standard output and error)
  std::filesystem::path root;        // where the prefix's files are: DESTDIR + prefix
  std::filesystem::path executable;  // root / bin / kerbvane-desktop
};

// `cmake --install <this build> --prefix <prefix>`, with DESTDIR set when `destdir` is not empty.
Installation install_program(const std::filesystem::path& prefix, const std::filesystem::path& destdir = {});

}  // namespace kv::test
