// The real program's start-up as a user sees it in its log: setup's steps in order, and a setup
// failure that ends the start.
#include <gtest/gtest.h>

#include <filesystem>

#include "program_run.hpp"
#include "temp_home.hpp"

using kv::test::run_program;

namespace {
// Index of the first line holding `text`, or -1.
long line_of(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
  return -1;
}
}  // namespace

TEST(Startup, LogsSetupStepsInOrder) {
  auto run = run_program("return await window.__KV_BRIDGE__ !== undefined;");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto& l = run.out_lines;
  long start = line_of(l, "Starting Kerbvane Desktop v0.1.17");
  long queue = line_of(l, "Upload queue initialized at ");
  long tray = line_of(l, "System tray initialized");
  long done = line_of(l, "Application setup complete");
  ASSERT_EQ(start, 0);
  ASSERT_GT(queue, start);
  EXPECT_GT(tray, queue);
  EXPECT_GT(done, tray);
  EXPECT_NE(l[queue].find("/io.orvanta.client/upload_queue.db"), std::string::npos) << l[queue];
}

TEST(Startup, AnUnopenableQueueEndsTheStart) {
  auto run = run_program("return true;", std::chrono::seconds(60), [](const kv::test::TempHome& home) {
    std::filesystem::create_directories(home.app_data() / "upload_queue.db");
  });
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("Failed to setup app: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Failed to open upload queue database"), std::string::npos) << run.err;
  EXPECT_EQ(line_of(run.out_lines, "Application setup complete"), -1);
}
