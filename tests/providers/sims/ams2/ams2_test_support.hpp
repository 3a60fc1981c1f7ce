#pragma once
// Helpers shared by the AMS2 tests.
#include <string>

namespace kv::test {

// How a line of the AMS2 module shows in the log: "<LEVEL> <target>: <message>".
inline std::string ams2_line(const std::string& level, const std::string& message) {
  return level + " orvanta_client_lib::providers::sims::ams2: " + message;
}

}  // namespace kv::test
