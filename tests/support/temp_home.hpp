#pragma once
// A private HOME and XDG tree for one test; the previous environment comes back afterwards.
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
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  std::filesystem::path app_data() const { return data_home() / "io.orvanta.client"; }

 private:
  void set(const char* name, const std::string& value);
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Writes a file, creating its folders.
void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

}  // namespace kv::test
