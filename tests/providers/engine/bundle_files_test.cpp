// Finding a bundle's files again in their stored folder.
#include <gtest/gtest.h>

#include "providers/engine/upload_flow.hpp"
#include "temp_home.hpp"

using namespace kv;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary home, and `dir` is its sessions folder; `home` is declared
// before `dir`, so it exists when `dir` is built from it.
class BundleFilesTest : public ::testing::Test {
 protected:
  // Writes a one-byte file into the sessions folder and returns its full path.
  fs::path make(const std::string& name) {
    kv::test::write_file(dir / name, "x");
    return dir / name;
  }
  // The bundle is stamped with the current time, and `secondary` is left unset unless a second
  // file is given.
  SessionBundle bundle(const char* sim, const std::string& session, fs::path primary,
                       std::optional<fs::path> secondary = std::nullopt) {
    return SessionBundle{sim, session, std::move(primary), std::move(secondary), utc_now()};
  }
  kv::test::TempHome home;
  fs::path dir = home.home() / "sessions";
};

TEST_F(BundleFilesTest, FoundWhereTheyLieNow) {
  // When `primary` is unset, the resolved bundle must keep the stored paths exactly. When it is
  // set, both file names are looked for in `dir`.
  struct Case {
    const char* what;
    std::vector<std::string> files;  // what the folder holds
    SessionBundle stored;
    std::optional<std::string> primary;  // file name found, none: unchanged bundle
    std::optional<std::string> secondary;
  };
  std::vector<Case> cases = {
      {"iracing in place", {"r1.ibt"}, bundle("iracing", "r1", dir / "r1.ibt"), "r1.ibt", std::nullopt},
      {"iracing renamed in case", {"R1.IBT"}, bundle("iracing", "r1", dir / "r1.ibt"), "R1.IBT", std::nullopt},
      {"iracing extension in capitals", {"r1.IbT"}, bundle("iracing", "r1", dir / "old.ibt"), "r1.IbT", std::nullopt},
      {"iracing gone", {"r2.ibt"}, bundle("iracing", "r1", dir / "r1.ibt"), std::nullopt, std::nullopt},
      {"acc pair re-created", {"a.ld", "a.ldx"}, bundle("acc", "a", dir / "old.ld", dir / "old.ldx"), "a.ld", "a.ldx"},
      {"acc pair renamed in case", {"A.LD", "A.LDX"}, bundle("acc", "a", dir / "a.ld", dir / "a.ldx"), "A.LD", "A.LDX"},
      {"acc without its ldx", {"a.ld"}, bundle("acc", "a", dir / "a.ld", dir / "a.ldx"), std::nullopt, std::nullopt},
      {"acc without second file stays",
       {"a.ld", "a.ldx"},
       bundle("acc", "a", dir / "x.ld"),
       std::nullopt,
       std::nullopt},
      {"ams2 renamed in case",
       {"s.ams2session.JSON"},
       bundle("ams2", "s.ams2session", dir / "s.ams2session.json"),
       "s.ams2session.JSON",
       std::nullopt},
      // Another session's file is never taken in place of a moved one.
      {"ams2 other session",
       {"t.ams2session.json"},
       bundle("ams2", "s.ams2session", dir / "s.ams2session.json"),
       std::nullopt,
       std::nullopt},
      {"unknown simulator", {"r1.ibt"}, bundle("rf2", "r1", dir / "gone.ibt"), std::nullopt, std::nullopt},
  };
  // The folder is emptied and refilled for each case, so files from an earlier case cannot be
  // found by a later one.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (auto& f : c.files) make(f);
    // Only the file paths may change: the simulator, the session name and the detection time must
    // come back as stored.
    SessionBundle r = resolve_bundle_files(c.stored);
    EXPECT_EQ(r.sim_id, c.stored.sim_id);
    EXPECT_EQ(r.session_name, c.stored.session_name);
    EXPECT_EQ(r.detected_at, c.stored.detected_at);
    if (!c.primary) {
      EXPECT_EQ(r.primary_file, c.stored.primary_file);
      EXPECT_EQ(r.secondary_file, c.stored.secondary_file);
      continue;
    }
    EXPECT_EQ(r.primary_file, dir / *c.primary);
    // An unset `secondary` expects no second file. For example, "iracing renamed in case" must
    // give `dir/R1.IBT` with no secondary.
    EXPECT_EQ(r.secondary_file, c.secondary ? std::optional<fs::path>(dir / *c.secondary) : std::nullopt);
  }
}

// The files exist only in a subfolder, so the stored primary path `dir/a.ld` must come back
// unchanged.
TEST_F(BundleFilesTest, MovedToAnotherFolderIsNotFound) {
  fs::create_directories(dir / "moved");
  kv::test::write_file(dir / "moved" / "a.ld", "x");
  kv::test::write_file(dir / "moved" / "a.ldx", "x");
  auto stored = bundle("acc", "a", dir / "a.ld", dir / "a.ldx");
  EXPECT_EQ(resolve_bundle_files(stored).primary_file, dir / "a.ld");
}

}  // namespace
