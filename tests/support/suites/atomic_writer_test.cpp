#include <gtest/gtest.h>

#include "support/atomic_file.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;

TEST(AtomicFileWriter, StreamsAndNeverReplacesOnCommitNew) {
  kv::test::TempHome home;
  fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  kv::test::write_file(dir / "taken", "old");
  {
    auto w = kv::AtomicFileWriter::create(dir / "taken");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("new "));
    ASSERT_TRUE(w->write("bytes"));
    auto placed = w->commit_new(dir / "taken");
    ASSERT_TRUE(placed);
    EXPECT_FALSE(*placed);  // the name is taken: nothing replaced, still uncommitted
    placed = w->commit_new(dir / "free");
    ASSERT_TRUE(placed);
    EXPECT_TRUE(*placed);
  }
  EXPECT_EQ(kv::test::read_file(dir / "taken"), "old");
  EXPECT_EQ(kv::test::read_file(dir / "free"), "new bytes");
  {
    auto dropped = kv::AtomicFileWriter::create(dir / "dropped");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("never committed"));
  }
  ASSERT_TRUE(kv::write_file_atomic(dir / "taken", "replaced"));
  EXPECT_EQ(kv::test::read_file(dir / "taken"), "replaced");
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(dir)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 2u);  // no temporary file left behind
}
