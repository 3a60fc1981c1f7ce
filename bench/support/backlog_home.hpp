#pragma once
// The home of a backlog run of the real program (test builds), shared by the benchmarks that start
// it signed in with sessions waiting: the settings, the sign-in, the waiting sessions (files, and
// pending rows of the program's queue file) and the tray host it runs under.
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace kv::test {
class TempHome;
}

namespace kv::bench {

// The folder the home's iRacing provider watches.
std::filesystem::path watched_folder(const test::TempHome& home);

// A signed-in home whose program uploads to the sink on `port`: iRacing on, watching
// watched_folder(home), `files` small session files in `sessions` and the first `rows` of them
// as pending rows of the queue file, as the program stores sessions found while nobody is
// signed in. With `sessions` the watched folder itself, the files are a backlog the program finds.
void lay_backlog_home(const test::TempHome& home, int port, int files, int rows, const std::filesystem::path& sessions);

// The wrapper that runs the program under a tray host of the tests' own (kv_tray_host, its pipe
// in `home`): with a tray icon seen, closing window main hides it.
std::vector<std::string> tray_host(const test::TempHome& home);

// The program's queue file, written on a connection of the benchmark's own: the waiting sessions
// (named by session_name, their files in `sessions`) as pending rows.
class QueueFeeder {
 public:
  QueueFeeder(const std::filesystem::path& file, std::filesystem::path sessions);
  ~QueueFeeder();
  QueueFeeder(const QueueFeeder&) = delete;
  QueueFeeder& operator=(const QueueFeeder&) = delete;
  void exec(const char* sql);
  void add(int i);  // the pending row of session i

 private:
  std::filesystem::path sessions_;
  sqlite3* db_ = nullptr;
};

}  // namespace kv::bench
