#pragma once
// Memory figures of the benchmark's own process, read from /proc (Linux 4.0 and later).
#include <fstream>
#include <string>

namespace kv::bench {

// A value in kB from /proc/self/status ("VmRSS:", "VmHWM:").
inline uint64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(line.find(':') + 1));
  return 0;
}

// Resets the peak RSS (VmHWM) to the current RSS.
inline bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

}  // namespace kv::bench
