// The real program's start-up as a user sees it in its log: setup's steps in order, and a setup
// failure that ends the start.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "child_process.hpp"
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

// A launch that hands over does so before it opens the display: here there is none to open. The
// running instance is a stand-in that prints what it is handed. A quit with nothing running ends
// at once, and neither quit is a start of the program.
TEST(Startup, AHandOverNeedsNoDisplay) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool running;
    const char* handed;  // what the running instance is handed
    bool start_line;
  } cases[] = {
      {"quit, nothing running", {"--quit"}, false, nullptr, false},
      {"quit", {"--quit"}, true, "launch / [--quit]", false},
      {"second launch", {}, true, "launch /", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::TempHome home;
    std::optional<kv::test::ChildProcess> running;
    if (c.running) {
      running.emplace(KV_INSTANCE_PROBE, std::vector<std::string>{});
      ASSERT_EQ(running->read_line(), "primary");
    }
    kv::test::ChildProcess::Options options;
    options.cwd = "/";
    options.stderr_too = true;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"}) options.env[name] = std::nullopt;
    kv::test::ChildProcess launch(KV_PROGRAM, c.args, options);
    std::string output;
    while (auto line = launch.read_line()) output += *line + "\n";
    EXPECT_EQ(launch.wait(), 0) << output;
    EXPECT_EQ(output.find("display"), std::string::npos) << output;
    EXPECT_EQ(output.find("Starting Kerbvane Desktop") != std::string::npos, c.start_line) << output;
    if (c.handed) EXPECT_EQ(running->read_line(), c.handed);
  }
}
