#pragma once
// A private HOME and XDG tree for one test, and a private name for the game's shared-memory
// object (KV_TEST_AMS2_SHM_NAME, read by test builds); the previous environment comes back
// afterwards.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kv::test {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_home() const { return home() / ".local" / "share"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  std::filesystem::path cache_home() const { return home() / ".cache"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  std::filesystem::path app_data() const { return data_home() / "io.orvanta.client"; }
  // The name the program under test opens as the game's object ("/kv-game-<pid>-<n>").
  const std::string& game_shm_name() const { return game_shm_name_; }

 private:
  void set(const char* name, const std::string& value);
  std::filesystem::path root_;
  std::string game_shm_name_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
// A FIFO at `p`, creating its folders (a hostile entry where a session file is expected).
void make_fifo(const std::filesystem::path& p);

}  // namespace kv::test
