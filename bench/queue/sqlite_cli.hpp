#pragma once
// The reference side of the queue benchmark: the sqlite3 command-line tool run on a script.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kv::bench {

// Runs `sqlite3 -batch <db>` with the script on standard input and its output thrown away; the
// wall time of the whole run, or none when the tool is missing or fails. No shell is involved.
std::optional<std::chrono::nanoseconds> run_sqlite_cli(const std::filesystem::path& db,
                                                       const std::filesystem::path& script);

}  // namespace kv::bench
