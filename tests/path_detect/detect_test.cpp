// Folder detection on real folders in a temporary HOME: Documents candidates, Proton prefixes,
// ACC's configuration files, the registry (injected) and the fallbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "log_capture.hpp"
#include "path_detect/acc_config.hpp"
#include "path_detect/candidates.hpp"
#include "path_detect/detect.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using kv::test::TempHome;
using kv::test::write_file;

namespace {

class MapRegistry final : public kv::platform::Registry {
 public:
  std::map<std::string, std::map<std::string, std::string>> keys;
  // Mutable because the const `open_current_user` hands it to each Key, which appends every value
  // name it is asked for, in call order, hits and misses alike.
  mutable std::vector<std::string> read_log;
  std::unique_ptr<kv::platform::RegistryKey> open_current_user(std::string_view subkey) const override {
    auto it = keys.find(std::string(subkey));
    if (it == keys.end()) return nullptr;
    // The Key keeps references, not copies, so entries added to `keys` later stay visible only if
    // the inner map itself is not replaced.
    return std::make_unique<Key>(it->second, read_log);
  }

 private:
  struct Key final : kv::platform::RegistryKey {
    Key(const std::map<std::string, std::string>& v, std::vector<std::string>& log) : values(v), log(log) {}
    std::optional<std::string> read_text(std::string_view name) const override {
      // Logged before the lookup so that names that are absent also show up in the read order the
      // tests check.
      log.emplace_back(name);
      auto it = values.find(std::string(name));
      if (it == values.end()) return std::nullopt;
      return it->second;
    }
    const std::map<std::string, std::string>& values;
    std::vector<std::string>& log;
  };
};

// Subkey the tests fill; the registry tests only pass if detection opens exactly this name under
// the current user.
constexpr const char* kAccKey = "Software\\Kunos Simulazioni\\Assetto Corsa Competizione\\Default";

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into `old_` before setenv or unsetenv runs, since either may
  // invalidate the pointer getenv returned. A nullopt value unsets the variable for the scope.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Puts back the saved value, or unsets the variable if it had none before.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Each test gets a fresh temporary HOME. Members are built in order, so HOME exists before the
// environment is changed, and the variable is restored after the test ends.
class DetectTest : public ::testing::Test {
 protected:
  fs::path documents() const { return home.home() / "Documents"; }
  fs::path acc_config() const { return documents() / "Assetto Corsa Competizione" / "Config"; }
  fs::path acc_fallback() const { return documents() / "Assetto Corsa Competizione" / "MoTeC"; }
  // Creates any missing parents and returns the same path so a test can create and name a folder
  // in one step.
  fs::path make_dir(const fs::path& p) const {
    fs::create_directories(p);
    return p;
  }
  TempHome home;
  // Cleared so a Program Files root on the host adds no Proton candidates; only the test that sets
  // it sees one.
  ScopedEnv no_program_files{"ProgramFiles(x86)", std::nullopt};
};

TEST_F(DetectTest, DocumentsCandidatesComeInOrderWithoutRepeats) {
  // The known Documents folder is $HOME/Documents here, so it is listed once.
  std::vector<fs::path> expected{documents(), home.home() / "OneDrive" / "Documents", home.home() / "OneDrive"};
  // With HOME/Documents as the known folder, the list has three entries: Documents,
  // OneDrive/Documents, then OneDrive itself.
  EXPECT_EQ(kv::documents_candidates(), expected);
}

TEST_F(DetectTest, IracingTelemetryFoundInDocumentsAndLogged) {
  kv::test::LogCapture logs;
  // Checked before the folder exists, so the later log count also shows a failed detection logs no
  // "detected" line.
  EXPECT_EQ(kv::detect_iracing_telemetry_path(), std::nullopt);
  auto telemetry = make_dir(documents() / "iRacing" / "telemetry");
  EXPECT_EQ(kv::detect_iracing_telemetry_path(), telemetry);
  EXPECT_EQ(logs.count("iRacing telemetry detected at \"" + telemetry.string() + "\""), 1u) << logs.text();
}

TEST_F(DetectTest, IracingTelemetryFoundInProtonPrefix) {
  const fs::path root = home.home() / ".local/share/Steam/steamapps/compatdata";
  auto telemetry = make_dir(root / "266410/pfx/drive_c/users/steamuser/Documents/iRacing/telemetry");
  EXPECT_EQ(kv::detect_iracing_telemetry_path(), telemetry);
}

// The prefix under 805550 comes first even though it sorts last. The others follow by folder name
// (100 before 200), 300 is skipped for having no Documents, and the Program Files compatdata root
// comes last.
TEST_F(DetectTest, ProtonCandidatesListAccPrefixFirstThenEntriesByName) {
  const fs::path root = home.home() / ".steam/steam/steamapps/compatdata";
  auto acc = make_dir(root / "805550/pfx/drive_c/users/steamuser/Documents");
  auto b = make_dir(root / "200/pfx/drive_c/users/b/Documents");
  auto a = make_dir(root / "100/pfx/drive_c/users/a/Documents");
  make_dir(root / "300/pfx/drive_c/users/nodocs");
  // Placed under the temporary root, outside HOME, so it is found only through the variable.
  const fs::path program_files = home.root() / "pf86";
  auto pf = make_dir(program_files / "Steam/steamapps/compatdata/7/pfx/drive_c/users/u/Documents");
  ScopedEnv env("ProgramFiles(x86)", program_files.string());
  std::vector<fs::path> expected{acc, a, b, pf};
  EXPECT_EQ(kv::proton_documents_candidates(), expected);
}

// A configured folder that exists wins over an existing fallback MoTeC folder.
TEST_F(DetectTest, AccFolderFromConfigurationFile) {
  auto motec = make_dir(home.root() / "Telemetry" / "Motec");
  write_file(acc_config() / "menuSettings.json", R"({"motecPath": ")" + motec.string() + R"("})");
  make_dir(acc_fallback());
  EXPECT_EQ(kv::detect_acc_motec_path(), motec);
}

// With a UTF-8 byte order mark the file is not taken as configuration, so the fallback folder is
// returned instead.
TEST_F(DetectTest, AccConfigurationWithByteOrderMarkFallsThrough) {
  auto motec = make_dir(home.root() / "Telemetry" / "Motec");
  write_file(acc_config() / "a.json", "\xEF\xBB\xBF{\"motecPath\": \"" + motec.string() + "\"}");
  auto fallback = make_dir(acc_fallback());
  EXPECT_EQ(kv::detect_acc_motec_path(), fallback);
}

// a.json holds bytes that are not valid UTF-8, and the scan stops there, so b.json's valid path is
// never reached. The result is nullopt until the fallback folder exists.
TEST_F(DetectTest, AccConfigurationThatIsNotUtf8EndsTheScan) {
  auto motec = make_dir(home.root() / "Telemetry" / "Motec");
  write_file(acc_config() / "a.json", std::string("{\"x\": \"\xFF\xFE\"}"));
  write_file(acc_config() / "b.json", R"({"motecPath": ")" + motec.string() + R"("})");
  EXPECT_EQ(kv::detect_acc_motec_path(), std::nullopt);
  auto fallback = make_dir(acc_fallback());
  EXPECT_EQ(kv::detect_acc_motec_path(), fallback);
}

// Only the lowercase extension counts; a.JSON is not read, and with no fallback folder nothing is
// found.
TEST_F(DetectTest, AccConfigurationUpperCaseExtensionIgnored) {
  auto motec = make_dir(home.root() / "Telemetry" / "Motec");
  write_file(acc_config() / "a.JSON", R"({"motecPath": ")" + motec.string() + R"("})");
  EXPECT_EQ(kv::detect_acc_motec_path(), std::nullopt);
}

// motecUserPath names a missing folder and is skipped. motecPath, padded with spaces and a
// newline, is trimmed and accepted, so userPath is never read and the existing fallback is never
// reached.
TEST_F(DetectTest, AccFolderFromRegistrySkipsMissingFolders) {
  auto motec = make_dir(home.root() / "Reg" / "Motec");
  MapRegistry registry;
  registry.keys[kAccKey] = {{"motecUserPath", (home.root() / "missing").string()},
                            {"motecPath", "  " + motec.string() + "\n"},
                            {"userPath", documents().string()}};
  make_dir(acc_fallback());
  EXPECT_EQ(kv::detect_acc_motec_path(registry), motec);
  EXPECT_EQ(registry.read_log, (std::vector<std::string>{"motecUserPath", "motecPath"}));
}

TEST_F(DetectTest, AccConfigurationComesBeforeRegistry) {
  auto from_config = make_dir(home.root() / "Config" / "Motec");
  auto from_registry = make_dir(home.root() / "Reg" / "Motec");
  write_file(acc_config() / "a.json", R"({"motecPath": ")" + from_config.string() + R"("})");
  MapRegistry registry;
  registry.keys[kAccKey] = {{"motecPath", from_registry.string()}};
  EXPECT_EQ(kv::detect_acc_motec_path(registry), from_config);
  // A configured folder that does not exist gives way to the registry.
  fs::remove(from_config);
  EXPECT_EQ(kv::detect_acc_motec_path(registry), from_registry);
}

TEST_F(DetectTest, AccFallbackAndNothing) {
  EXPECT_EQ(kv::detect_acc_motec_path(), std::nullopt);
  auto fallback = make_dir(acc_fallback());
  kv::test::LogCapture logs;
  EXPECT_EQ(kv::detect_acc_motec_path(), fallback);
  EXPECT_TRUE(logs.contains("ACC MoTeC detected at \"" + fallback.string() + "\"")) << logs.text();
}

// Rules traced case by case: surrounding spaces and quotes are stripped, and a missing folder is
// accepted only when its last name is MoTeC. Relative or very short paths and non-strings are
// refused, while arrays and nested objects are searched in order. exportPath is checked before
// "aaa" even though the object's keys sort "aaa" first.
TEST_F(DetectTest, MotecPathInJsonRules) {
  auto existing = make_dir(home.root() / "Plain Folder");
  const std::string missing_motec = (home.root() / "nowhere" / "MoTeC").string();
  const std::string missing_plain = (home.root() / "nowhere" / "Other").string();
  struct Case {
    const char* what;
    nlohmann::json value;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"existing folder", existing.string(), existing},
      {"quoted folder", "  \"" + existing.string() + "\"  ", existing},
      {"missing folder named MoTeC", missing_motec, fs::path(missing_motec)},
      {"missing folder without motec", missing_plain, std::nullopt},
      {"relative MoTeC", "MoTeC", std::nullopt},
      {"relative with separator", "Documents/MoTeC", std::nullopt},
      {"too short", "/a", std::nullopt},
      {"number", 42, std::nullopt},
      {"array takes first accepted", nlohmann::json::array({missing_plain, existing.string()}), existing},
      {"export key before others", nlohmann::json{{"aaa", missing_motec}, {"exportPath", existing.string()}}, existing},
      {"nested object", nlohmann::json{{"x", {{"y", {existing.string()}}}}}, existing},
  };
  // The case name is streamed into the failure so a broken row can be identified.
  for (const auto& c : cases) EXPECT_EQ(kv::find_motec_path_in_json(c.value), c.expected) << c.what;
}

// The detected folder is used if it exists, otherwise the configured one if it exists, otherwise
// nothing; a missing detected folder gives way to the configured one.
TEST_F(DetectTest, PreferExistingDir) {
  auto a = make_dir(home.root() / "a");
  auto b = make_dir(home.root() / "b");
  const fs::path missing = home.root() / "missing";
  struct Case {
    std::optional<fs::path> detected;
    std::optional<std::string> configured;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {a, b.string(), a},
      {missing, b.string(), b},
      {std::nullopt, b.string(), b},
      {std::nullopt, missing.string(), std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::prefer_existing_dir(c.detected, c.configured), c.expected);
}

}  // namespace
