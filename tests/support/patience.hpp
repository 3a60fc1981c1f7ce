#pragma once
// How long a test waits for something that must happen: long enough for a machine busy with
// other work (a wait is only this long when the test fails anyway), never a measure of speed.
#include <chrono>
#include <thread>

namespace kv::test {

inline constexpr std::chrono::seconds kPatience{60};

// Asks `done` again every few milliseconds until it is true (true) or `timeout` has passed (false).
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = kPatience) {
  for (auto until = std::chrono::steady_clock::now() + timeout; !done();) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kv::test
