// Reading a /proc file at a quit: a file that fails part way (as one of a process ending while it
// is read does) answers empty instead of throwing out of the quit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell/gtk/web/web_storage_close.hpp"

using kv::shell::gtk::read_proc_text;

TEST(ProcText, ReadsAWholeFileAndAnswersEmptyWhenTheReadFails) {
  // Our own stat names our pid first; a folder opens but fails its read (EISDIR), the same path a
  // file of an ended process takes (ESRCH); a missing file does not open.
  const std::string stat = read_proc_text("/proc/self/stat");
  EXPECT_TRUE(stat.starts_with(std::to_string(getpid()) + " (")) << stat;
  EXPECT_EQ(stat.back(), '\n');
  const auto dir = std::filesystem::temp_directory_path();
  EXPECT_NO_THROW(EXPECT_EQ(read_proc_text(dir.string()), ""));
  EXPECT_EQ(read_proc_text("/proc/self/no-such-file"), "");
}
