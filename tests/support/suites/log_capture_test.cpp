// The log capture's promise to a failing test: every failure report the test framework wrote while
// it captured is shown, whatever the test cleared. Seen from outside, in a child test that fails.
#include <gtest/gtest.h>

#include <string>

#include "child_process.hpp"

TEST(LogCapture, AFailingTestShowsTheReportsOfEveryRowItClearedAway) {
  kv::test::ChildProcess::Options options;
  options.stderr_too = true;
  options.env["GTEST_COLOR"] = "no";
  kv::test::ChildProcess probe(KV_LOG_CAPTURE_PROBE, {}, options);
  std::string shown;
  while (auto line = probe.read_line()) shown += *line + "\n";
  EXPECT_EQ(probe.wait(), 1) << shown;
  for (const char* report : {"row 1 failed", "row 2 failed", "Which is: 10", "Which is: 20", "probe row 1 logged"})
    EXPECT_NE(shown.find(report), std::string::npos) << report << " not shown in:\n" << shown;
}
