#pragma once
// The small iRacing sessions of the backlog benchmark, shared by its engine and program runs.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace kv::bench {

inline constexpr size_t kSessionBytes = 2048;  // each session file

// A finished session file, last written an hour ago.
inline void write_session(const std::filesystem::path& p) {
  std::ofstream out(p, std::ios::binary);
  std::string bytes(kSessionBytes, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

inline std::string session_name(int i) { return fmt::format("race_{:05d}", i); }

}  // namespace kv::bench
