#pragma once
// Timing helpers shared by the benchmarks.
#include <time.h>

#include <algorithm>
#include <chrono>

namespace kv::bench {

// The best of `rounds` rounds of `iterations` calls of body(i), in nanoseconds per call.
template <class F>
double best_ns(int rounds, int iterations, F&& body) {
  using Clock = std::chrono::steady_clock;
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) body(i);
    best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations);
  }
  return best;
}

// CPU time used so far by the calling thread, in nanoseconds.
inline double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

}  // namespace kv::bench
