/*
 * Spawns the sqlite3 tool with the script as standard input and its output discarded, and times
 * the run from just before the spawn until the child is reaped, so start-up is included; cli_us
 * subtracts a run of a parameter-only script to remove that cost.
 */
#include "sqlite_cli.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv::bench {

std::optional<std::chrono::nanoseconds> run_sqlite_cli(const std::filesystem::path& db,
                                                       const std::filesystem::path& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, descriptor 0 becomes the script, so the tool reads it as batch input.
  posix_spawn_file_actions_addopen(&actions, 0, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string db_arg = db.string();
  char* argv[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-batch"), db_arg.data(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The tool is found through PATH; a nonzero rc, for instance when it is missing, gives no time.
  int rc = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // A death by signal or a nonzero exit also gives no time, so a failing script yields no figure.
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::steady_clock::now() - start;
}

}  // namespace kv::bench
