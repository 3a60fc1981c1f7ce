// A table test that fails in a row, clears its log capture for the next row, and fails there too.
// It fails by design: the fixtures' suite runs it as a child and reads what it showed.
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "support/log.hpp"

TEST(LogCaptureProbe, FailsInARowClearsAndFailsInTheNext) {
  kv::test::LogCapture log;
  const int rows[] = {1, 2};
  for (int row : rows) {
    if (row != rows[0]) log.clear();  // each row looks only at its own lines
    kv::log::info("orvanta_client_lib", "probe row {} logged", row);
    EXPECT_EQ(row * 10, 0) << "row " << row << " failed";
  }
}
