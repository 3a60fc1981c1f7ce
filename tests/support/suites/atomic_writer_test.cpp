#include <gtest/gtest.h>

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
