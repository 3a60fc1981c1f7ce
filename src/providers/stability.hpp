#pragma once
// When a session file being written by a simulator may be handed on: its size has stopped changing
// for a number of polls and, where asked, its last modification is old enough.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "runtime/runtime.hpp"

namespace kv {

struct StabilityConfig {
  std::chrono::nanoseconds poll_interval;                    // the pause before each size poll
  std::chrono::nanoseconds max_wait;                         // fixes the number of polls
  std::optional<std::chrono::nanoseconds> mtime_quiescence;  // minimum age of the last modification
  uint32_t stable_polls;                                     // equal non-zero sizes in a row needed
  // Called at each poll, after its pause and before the size is read (tests change the file here).
  std::function<void()> before_size_poll = {};
};

// The production rules of the two folder providers.
inline const StabilityConfig IRACING_FINALIZATION{std::chrono::seconds(2), std::chrono::seconds(7200),
                                                  std::chrono::seconds(120), 30};
inline const StabilityConfig ACC_STABILITY{std::chrono::milliseconds(500), std::chrono::seconds(120), std::nullopt, 6};

enum class StabilityDecision { Ready, Wait, Missing };

// max_wait / poll_interval in whole milliseconds (the divisor at least 1), truncated to 32 bits.
uint32_t max_polls(const StabilityConfig& config);

// Whole seconds of a duration, as the log lines give them.
int64_t whole_seconds(std::chrono::nanoseconds d);

// The file's length; 0 when its metadata cannot be read or it is not a regular file (a FIFO, a
// device, a folder or a symlink is never a session file).
uint64_t current_file_size(const std::filesystem::path& path);

// True when the last modification lies at least `age` before now; false when the metadata cannot
// be read, the path is not a regular file or the modification time is in the future.
bool is_modified_before(const std::filesystem::path& path, std::chrono::nanoseconds age);
// The same test on a last-write time already read (from a folder listing), with no new lookup.
bool was_written_before(std::filesystem::file_time_type written, std::chrono::nanoseconds age);

StabilityDecision check_file_stability(const std::filesystem::path& path, const StabilityConfig& config,
                                       uint32_t stable_count, uint64_t size);

struct StabilityOutcome {
  StabilityDecision decision;
  uint64_t last_size;
};

// Polls the file until it is Ready or max_polls polls were made, and answers the final decision.
// Sleeps on the calling task's executor; a cancelled task ends it with operation_aborted.
rt::Task<StabilityOutcome> wait_for_stability(std::filesystem::path path, StabilityConfig config);

}  // namespace kv
