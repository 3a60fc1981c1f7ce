#pragma once
// How long a test waits for something that must happen: long enough for a machine busy with
// other work (a wait is only this long when the test fails anyway), never a measure of speed.
#include <chrono>

namespace kv::test {

inline constexpr std::chrono::seconds kPatience{60};

}  // namespace kv::test
