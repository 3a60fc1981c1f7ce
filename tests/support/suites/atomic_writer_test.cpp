#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include <set>
#include <string>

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

// The temporary files of the writers open at one time in a folder, by name.
static std::set<std::string> temp_names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(dir))
    if (kv::is_atomic_temp_name(e.path().filename().string(), "settings.json")) names.insert(e.path().filename());
  return names;
}

TEST(AtomicFileWriter, TemporaryNamesNeverRepeatAndSkipNamesAlreadyTaken) {
  kv::test::TempHome home;
  fs::path dir = home.root() / "out";
  fs::create_directories(dir);
  const fs::path target = dir / "settings.json";
  auto first = kv::AtomicFileWriter::create(target);
  ASSERT_TRUE(first);
  const auto first_names = temp_names_in(dir);
  ASSERT_EQ(first_names.size(), 1u);
  // Files of another writer under the names that would come next: none may be taken over.
  const std::string tag = first_names.begin()->substr(std::string(".settings.json.").size(), 8);
  const uint32_t after = static_cast<uint32_t>(std::stoul(tag, nullptr, 16));
  std::set<std::string> strangers;
  for (uint32_t i = 1; i <= 3; ++i) {
    strangers.insert(fmt::format(".settings.json.{:08x}.tmp", after + i));
    kv::test::write_file(dir / *strangers.rbegin(), "another writer's");
  }
  std::vector<kv::AtomicFileWriter> open;
  for (int i = 0; i < 20; ++i) {
    auto w = kv::AtomicFileWriter::create(target);
    ASSERT_TRUE(w) << w.error().chain();
    open.push_back(std::move(*w));
  }
  EXPECT_EQ(temp_names_in(dir).size(), 1u + strangers.size() + open.size());  // every name its own
  ASSERT_TRUE(open.back().write("new"));
  ASSERT_TRUE(open.back().commit(target));
  EXPECT_EQ(kv::test::read_file(target), "new");
  for (const auto& s : strangers) EXPECT_EQ(kv::test::read_file(dir / s), "another writer's");
}

namespace {
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// A folder with a store's file and the place of its spare.
struct StoreFolder {
  StoreFolder() { fs::create_directories(dir); }
  kv::test::TempHome home;
  fs::path dir = home.root() / "out";
  fs::path target = dir / "settings.json";
  fs::path spare = dir / ".settings.json.00000000.tmp";
};
}  // namespace

TEST(RewriteFileAtomic, EachSaveTradesPlacesWithItsSpareSoNoFileIsMadeOrFreedPerSave) {
  StoreFolder f;
  const fs::path &dir = f.dir, &target = f.target, &spare = f.spare;
  EXPECT_TRUE(kv::is_atomic_temp_name(spare.filename().string(), "settings.json"));  // removed at start if left

  ASSERT_TRUE(kv::rewrite_file_atomic(target, "first"));  // no file to trade with yet
  EXPECT_EQ(kv::test::read_file(target), "first");
  EXPECT_FALSE(fs::exists(spare));
  std::set<ino_t> inodes;
  for (std::string text : {"second", "third, longer than the ones before", "4th", "fifth"}) {
    ASSERT_TRUE(kv::rewrite_file_atomic(target, text));
    EXPECT_EQ(kv::test::read_file(target), text);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(fs::is_regular_file(spare));
    EXPECT_EQ(fs::file_size(spare), 0u);  // the previous content is not kept
    inodes.insert(inode_of(target));
    inodes.insert(inode_of(spare));
  }
  EXPECT_EQ(inodes.size(), 2u);  // the same two files all along
  EXPECT_EQ(kv::remove_stale_temp_files(dir, "settings.json"), 1u);
  EXPECT_EQ(kv::test::read_file(target), "fifth");
}

TEST(RewriteFileAtomic, WhatStandsInTheSparesPlaceIsReplacedAndNeverWrittenThrough) {
  StoreFolder f;
  const fs::path &target = f.target, &spare = f.spare;
  const fs::path outside = f.home.root() / "outside.txt";
  kv::test::write_file(outside, "not ours to change");
  ASSERT_TRUE(kv::rewrite_file_atomic(target, "first"));

  fs::create_symlink(outside, spare);  // a link in the spare's place
  ASSERT_TRUE(kv::rewrite_file_atomic(target, "second"));
  EXPECT_EQ(kv::test::read_file(target), "second");
  EXPECT_EQ(kv::test::read_file(outside), "not ours to change");
  EXPECT_FALSE(fs::is_symlink(spare));

  kv::test::write_file(spare, "left by a save that never finished");  // a spare with content
  ASSERT_TRUE(kv::rewrite_file_atomic(target, "third"));
  EXPECT_EQ(kv::test::read_file(target), "third");

  fs::remove(spare);
  ASSERT_EQ(::mkfifo(spare.c_str(), 0600), 0);  // a FIFO: neither opened for good nor waited on
  ASSERT_TRUE(kv::rewrite_file_atomic(target, "fourth"));
  EXPECT_EQ(kv::test::read_file(target), "fourth");
  EXPECT_FALSE(fs::is_fifo(spare));

  // A link in the target's place is replaced by the file, the file it points to left alone.
  fs::remove(target);
  fs::create_symlink(outside, target);
  ASSERT_TRUE(kv::rewrite_file_atomic(target, "fifth"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(kv::test::read_file(target), "fifth");
  EXPECT_EQ(kv::test::read_file(outside), "not ours to change");
  EXPECT_FALSE(fs::is_symlink(spare));
}
