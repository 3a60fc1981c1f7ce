#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

#include "platform/shared_memory.hpp"
#include "providers/sims/ams2/ams2_reader.hpp"
#include "shm_writer.hpp"
#include "temp_home.hpp"

using namespace kv::ams2;
using kv::test::Ams2Block;
using kv::test::ShmWriter;

TEST(Ams2SharedMemory, ReadsAWrittenBlock) {
  ShmWriter writer(ShmWriter::unique_name());
  writer.write(Ams2Block().game_state(2).track_location("Interlagos").speed(30.5f).sequence(9));
  auto memory = open_ams2_shared_memory(writer.name());
  ASSERT_TRUE(memory.has_value());
  auto snap = read_ams2_snapshot(memory.value());
  close_ams2_shared_memory(memory.value());
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap.value().game_state, 2u);
  EXPECT_EQ(snap.value().track_location, "Interlagos");
  EXPECT_EQ(snap.value().speed_mps, 30.5f);
  EXPECT_EQ(snap.value().sequence, 9u);
  // Closed: a further read has no object.
  EXPECT_EQ(read_ams2_snapshot(memory.value()).error(), Ams2SmError::not_available());
}

TEST(Ams2SharedMemory, PassReportsOpenAndParseFailuresApart) {
  ShmWriter writer(ShmWriter::unique_name());
  writer.write(Ams2Block().version(13));
  auto pass = read_ams2_pass(writer.name());
  EXPECT_TRUE(pass.opened);
  EXPECT_EQ(pass.read.error(), Ams2SmError::unexpected_version(13));

  auto missing = read_ams2_pass(ShmWriter::unique_name());
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.read.error(), Ams2SmError::not_available());
}

TEST(Ams2SharedMemory, UnusableObjectsAreNotAvailable) {
  struct Case {
    const char* what;
    size_t size;
    bool foreign;
  } cases[] = {
      {"one byte short", 19455, false},
      {"empty", 0, false},
      {"owned by another user", 19456, true},
  };
  for (auto& c : cases) {
    ShmWriter writer(ShmWriter::unique_name(), c.size);
    if (c.size) writer.write(Ams2Block().bytes().first(c.size));
    if (c.foreign) {
      if (::geteuid() != 0) {
        std::cout << "skipping the foreign-owner case: needs root to give the object away\n";
        continue;
      }
      ASSERT_TRUE(writer.chown_to(65534));
    }
    auto memory = open_ams2_shared_memory(writer.name());
    ASSERT_FALSE(memory.has_value()) << c.what;
    EXPECT_EQ(memory.error(), Ams2SmError::not_available()) << c.what;
  }
  EXPECT_FALSE(open_ams2_shared_memory(ShmWriter::unique_name()).has_value());
}

// Anyone may create entries in /dev/shm: an entry under the game's name that is not a regular
// object of ours is "not available", and opening it neither blocks nor follows it.
TEST(Ams2SharedMemory, EntriesThatAreNotRegularObjectsAreNotAvailable) {
  namespace fs = std::filesystem;
  ShmWriter target(ShmWriter::unique_name());
  target.write(Ams2Block().game_state(2));
  const fs::path full_target = fs::path("/dev/shm") / target.name().substr(1);
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> make;
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"a symlink to a full block of ours",
       [&](const fs::path& p) { return ::symlink(full_target.c_str(), p.c_str()) == 0; }},
      {"a folder", [](const fs::path& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"a character device", [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; }},
  };
  ASSERT_TRUE(read_ams2_pass(target.name()).read.has_value());
  for (auto& c : cases) {
    const std::string name = ShmWriter::unique_name();
    const fs::path entry = fs::path("/dev/shm") / name.substr(1);
    if (!c.make(entry)) {
      ASSERT_NE(::geteuid(), 0u) << c.what;
      std::cout << "skipping " << c.what << ": cannot be created without privileges\n";
      continue;
    }
    auto pass = read_ams2_pass(name);
    std::error_code ec;
    fs::remove(entry, ec);
    EXPECT_FALSE(pass.opened) << c.what;
    EXPECT_EQ(pass.read.error(), Ams2SmError::not_available()) << c.what;
  }
}

TEST(Ams2SharedMemory, LargerObjectReadsTheFirstBlock) {
  ShmWriter writer(ShmWriter::unique_name(), 32768);
  writer.write(Ams2Block().current_lap(4));
  auto pass = read_ams2_pass(writer.name());
  ASSERT_TRUE(pass.read.has_value());
  EXPECT_EQ(pass.read.value().current_lap, 4u);
}

// A test build opens the object the environment names, so each test has a game of its own; a
// value that is no object name leaves the game's own name.
TEST(Ams2SharedMemory, TheGamesNameComesFromTheEnvironmentInTestBuilds) {
  kv::test::TempHome home;
  EXPECT_EQ(game_shm_name(), home.game_shm_name());
  ShmWriter game(home.game_shm_name());
  game.write(Ams2Block().current_lap(7));
  auto pass = read_ams2_pass();
  ASSERT_TRUE(pass.read.has_value());
  EXPECT_EQ(pass.read.value().current_lap, 7u);

  for (const char* unusable : {"", "/", "no-slash", "/two/parts"}) {
    ::setenv(kShmNameVariable, unusable, 1);
    EXPECT_EQ(game_shm_name(), "/$pcars2$") << unusable;
  }
}

// The loops' reader holds the object open: the game's writes show in the next pass without
// another open, and the name is looked at only every `recheck_every` passes.
TEST(Ams2MemoryReader, HoldsTheObjectOpenFromPassToPass) {
  ShmWriter writer(ShmWriter::unique_name());
  writer.write(Ams2Block().current_lap(1));
  Ams2MemoryReader reader(5, writer.name());
  for (uint32_t lap = 1; lap <= 12; ++lap) {
    writer.write(Ams2Block().current_lap(lap));
    auto pass = reader.pass();
    ASSERT_TRUE(pass.opened);
    ASSERT_TRUE(pass.read.has_value()) << lap;
    EXPECT_EQ(pass.read.value().current_lap, lap);
  }
  EXPECT_EQ(reader.opens(), 1u);
  EXPECT_TRUE(reader.is_open());

  Ams2MemoryReader waiting(5, ShmWriter::unique_name());
  for (int i = 0; i < 3; ++i) {
    auto pass = waiting.pass();
    EXPECT_FALSE(pass.opened);
    EXPECT_EQ(pass.read.error(), Ams2SmError::not_available());
  }
  EXPECT_EQ(waiting.opens(), 0u);
}

// A game that starts again makes a new object under the same name; the old one, still open here,
// keeps its last block for good. The look at the name finds the change and the object is opened
// anew, through every check of a first open.
TEST(Ams2MemoryReader, AReplacedObjectIsOpenedAgainWithTheOpeningChecks) {
  namespace fs = std::filesystem;
  constexpr unsigned kRecheck = 4;
  struct Case {
    const char* what;
    // Puts something new under `name`; false when this machine does not allow it.
    std::function<bool(const std::string& name, std::unique_ptr<ShmWriter>& made)> replace;
    bool readable;  // the new object passes the checks and its block is read
  } cases[] = {
      {"a new object of ours",
       [](const std::string& name, std::unique_ptr<ShmWriter>& made) {
         made = std::make_unique<ShmWriter>(name);
         made->write(Ams2Block().current_lap(9));
         return true;
       },
       true},
      {"nothing (the game ended)", [](const std::string&, std::unique_ptr<ShmWriter>&) { return true; }, false},
      {"a new object shorter than the block",
       [](const std::string& name, std::unique_ptr<ShmWriter>& made) {
         made = std::make_unique<ShmWriter>(name, 19455);
         return true;
       },
       false},
      {"a new object of another user",
       [](const std::string& name, std::unique_ptr<ShmWriter>& made) {
         made = std::make_unique<ShmWriter>(name);
         made->write(Ams2Block().current_lap(9));
         return ::geteuid() == 0 && made->chown_to(65534);
       },
       false},
      {"a FIFO",
       [](const std::string& name, std::unique_ptr<ShmWriter>&) {
         return ::mkfifo(kv::platform::shared_memory_path(name).c_str(), 0600) == 0;
       },
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShmWriter old(ShmWriter::unique_name());
    old.write(Ams2Block().current_lap(1));
    Ams2MemoryReader reader(kRecheck, old.name());
    ASSERT_EQ(reader.pass().read.value().current_lap, 1u);

    old.unlink();
    std::unique_ptr<ShmWriter> made;
    if (!c.replace(old.name(), made)) {
      std::cout << "skipping " << c.what << ": needs privileges\n";
      continue;
    }
    // Until the look at the name, the passes read the old object, which stays as the game left it.
    for (unsigned i = 1; i < kRecheck; ++i) EXPECT_EQ(reader.pass().read.value().current_lap, 1u) << i;
    auto pass = reader.pass();
    std::error_code ec;
    if (!made) fs::remove(kv::platform::shared_memory_path(old.name()), ec);
    if (c.readable) {
      ASSERT_TRUE(pass.read.has_value());
      EXPECT_EQ(pass.read.value().current_lap, 9u);
      EXPECT_EQ(reader.opens(), 2u);
    } else {
      EXPECT_FALSE(pass.opened);
      EXPECT_EQ(pass.read.error(), Ams2SmError::not_available());
      EXPECT_FALSE(reader.is_open());
      EXPECT_EQ(reader.opens(), 1u);
    }
  }
}

// An object that shrinks below the block is opened again, so the size check of the open decides:
// not available while it is short, read again once it is whole. A pass copies only the part that
// holds the values: shorter than that, the next pass sees it; still longer, the next look at the
// name does (until then the values are read as the game left them).
TEST(Ams2MemoryReader, AShrunkObjectIsOpenedAgain) {
  constexpr unsigned kRecheck = 4;
  struct Case {
    const char* what;
    size_t size;
    unsigned passes_still_read;  // passes after the shrink that read the values all the same
  } cases[] = {
      {"to 100 bytes", 100, 0},
      {"to just below the values' end", kv::ams2::layout::kFieldsEnd - 1, 0},
      {"to just past the values' end", kv::ams2::layout::kFieldsEnd, kRecheck - 1},
      {"to one byte short of the block", kv::test::kAms2BlockSize - 1, kRecheck - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShmWriter writer(ShmWriter::unique_name());
    writer.write(Ams2Block().current_lap(3));
    Ams2MemoryReader reader(kRecheck, writer.name());
    ASSERT_TRUE(reader.pass().read.has_value());  // the look at the name comes on every 4th pass from here

    writer.resize(c.size);
    for (unsigned i = 0; i < c.passes_still_read; ++i) EXPECT_EQ(reader.pass().read.value().current_lap, 3u) << i;
    auto shrunk = reader.pass();
    EXPECT_FALSE(shrunk.opened);
    EXPECT_EQ(shrunk.read.error(), Ams2SmError::not_available());
    EXPECT_FALSE(reader.pass().opened);  // still short: each pass tries the open again
    EXPECT_EQ(reader.opens(), 1u);

    writer.resize(kv::test::kAms2BlockSize);
    writer.write(Ams2Block().current_lap(4));
    auto whole = reader.pass();
    ASSERT_TRUE(whole.read.has_value());
    EXPECT_EQ(whole.read.value().current_lap, 4u);
    EXPECT_EQ(reader.opens(), 2u);
  }
}

// The texts are kept from pass to pass only while their bytes stay the same: a new car, track or
// layout (also one that differs only past the first NUL, or in bytes that are not valid UTF-8) reads anew.
TEST(Ams2MemoryReader, TextsFollowTheBlock) {
  ShmWriter writer(ShmWriter::unique_name());
  Ams2MemoryReader reader(1000, writer.name());
  struct Step {
    const char *car, *track, *layout;
    const char *car_read, *track_read, *layout_read;
  } steps[] = {
      {"Formula Vee", "Interlagos", "GP", "Formula Vee", "Interlagos", "GP"},
      {"Formula Vee", "Interlagos", "GP", "Formula Vee", "Interlagos", "GP"},
      {"Formula Vee", "Interlagos", "", "Formula Vee", "Interlagos", ""},
      {"Formula Vee", " Kyalami ", "", "Formula Vee", "Kyalami", ""},
      {"Formula \xFF", "Kyalami", "GP", "Formula \xEF\xBF\xBD", "Kyalami", "GP"},
      {"Formula Vee", "Kyalami", "GP", "Formula Vee", "Kyalami", "GP"},
      {"GP", "GP", "GP", "GP", "GP", "GP"},
  };
  for (const auto& s : steps) {
    writer.write(Ams2Block().car_name(s.car).track_location(s.track).track_variation(s.layout));
    auto pass = reader.pass();
    ASSERT_TRUE(pass.read.has_value()) << s.car << "/" << s.track << "/" << s.layout;
    EXPECT_EQ(pass.read.value().car_name, s.car_read);
    EXPECT_EQ(pass.read.value().track_location, s.track_read);
    EXPECT_EQ(pass.read.value().track_variation, s.layout_read);
  }
  // The same text with other bytes behind its NUL reads the same; the memo compares the raw bytes.
  writer.write(Ams2Block().track_location("Monza"));
  EXPECT_EQ(reader.pass().read.value().track_location, "Monza");
  Ams2Block b = Ams2Block().track_location("Monza");
  b.u8(kv::ams2::layout::kTrackLocation + 40, 'x');
  writer.write(b);
  EXPECT_EQ(reader.pass().read.value().track_location, "Monza");
  EXPECT_EQ(reader.opens(), 1u);
}

// The fields' parse wants the values' part of the block; the block's parse the whole block.
TEST(Ams2Parse, TheFieldsPartAndTheWholeBlock) {
  Ams2Block b = Ams2Block().current_lap(5).track_location("Spa");
  auto bytes = b.bytes();
  EXPECT_EQ(parse_ams2_fields(bytes.first(kv::ams2::layout::kFieldsEnd)).value().current_lap, 5u);
  EXPECT_EQ(parse_ams2_fields(bytes.first(kv::ams2::layout::kFieldsEnd - 1)).error(), Ams2SmError::buffer_too_small());
  EXPECT_EQ(parse_ams2_block(bytes.first(kv::ams2::layout::kFieldsEnd)).error(), Ams2SmError::buffer_too_small());
  Ams2TextMemo memo;
  for (int i = 0; i < 2; ++i) EXPECT_EQ(parse_ams2_fields(bytes, &memo).value().track_location, "Spa");
}
