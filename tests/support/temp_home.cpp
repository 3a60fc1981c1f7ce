/*
 * TempHome makes a unique directory under the system temp path, points HOME and the XDG variables
 * into it, and gives each instance its own shared-memory name. set records each variable's value
 * before the first overwrite. The destructor puts those values back, unlinks the shared-memory
 * object and removes the tree. The free functions write, read or create files as FIFOs.
 */
#include "temp_home.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kv::test {
namespace fs = std::filesystem;

TempHome::TempHome() {
  std::string tmpl = (fs::temp_directory_path() / "kv-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so it needs the string's writable buffer.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  fs::create_directories(home());
  fs::create_directories(runtime_dir());
  ::chmod(runtime_dir().c_str(), 0700);
  set("HOME", home().string());
  set("XDG_DATA_HOME", data_home().string());
  set("XDG_CONFIG_HOME", config_home().string());
  set("XDG_CACHE_HOME", cache_home().string());
  set("XDG_RUNTIME_DIR", runtime_dir().string());
  // The pid keeps names apart between processes, and the static counter keeps them apart between
  // instances in one process: the first two give /kv-game-<pid>-0 and -1.
  static std::atomic<unsigned> homes{0};
  game_shm_name_ = "/kv-game-" + std::to_string(::getpid()) + "-" + std::to_string(homes++);
  set("KV_TEST_AMS2_SHM_NAME", game_shm_name_);
}

TempHome::~TempHome() {
  // A variable that was absent before is unset again, not set to an empty string.
  for (auto& [k, v] : saved_) {
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  ::shm_unlink(game_shm_name_.c_str());  // the test's "game", if it left one behind
  // The error_code overload makes a failed removal report silently instead of throwing from a
  // destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void TempHome::set(const char* name, const std::string& value) {
  // Only the first set of a name records the old value, so setting it twice still restores the
  // original.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name);
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ::setenv(name, value.c_str(), 1);
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  // The stream is checked after the write, which catches both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

void make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("cannot make FIFO " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  // Reading the whole rdbuf in binary mode keeps every byte, including NULs and CR LF pairs.
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace kv::test
