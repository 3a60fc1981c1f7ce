#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/headless/headless_app.hpp"
#include "temp_home.hpp"

namespace kv {
namespace {

// A hook registered later may hand work to one registered before it (the AMS2 recording's last
// save gives its row to the queue, whose kept writes are written by an earlier hook): the later
// ones run first, every hook once, and a throwing hook stops none of the others.
TEST(PreExitHooks, RunNewestFirstEachOnceAndPastAThrow) {
  test::TempHome home;
  std::vector<std::string> ran;
  {
    shell::HeadlessApp app{home.app_data()};
    app.add_pre_exit_hook([&] { ran.push_back("queue"); });
    app.add_pre_exit_hook([&] {
      ran.push_back("throws");
      throw std::runtime_error("hook failed");
    });
    app.add_pre_exit_hook([&] { ran.push_back("ams2"); });
    app.exit(0);
    app.exit(0);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"ams2", "throws", "queue"}));
}

}  // namespace
}  // namespace kv
