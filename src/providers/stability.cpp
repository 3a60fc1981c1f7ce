/*
 * Decides when a file a simulator is still writing may be handed on. wait_for_stability sleeps for
 * poll_interval before each poll, reads the size through current_file_size and counts equal
 * non-zero sizes in a row. It asks check_file_stability for a decision after every poll, for at
 * most max_polls polls. All metadata comes from lstat, so a symlink or a non-regular file reads as
 * size 0 and is Missing.
 */
#include "providers/stability.hpp"

#include <sys/stat.h>

#include <limits>
#include <optional>

#include "platform/file_names.hpp"

namespace kv {
namespace fs = std::filesystem;
using namespace std::chrono;

uint32_t max_polls(const StabilityConfig& config) {
  const auto wait_ms = duration_cast<milliseconds>(config.max_wait).count();
  auto interval_ms = duration_cast<milliseconds>(config.poll_interval).count();
  // A zero or negative interval would divide by zero. For example, IRACING_FINALIZATION gives
  // 7200000 / 2000 = 3600 polls.
  if (interval_ms <= 0) interval_ms = 1;
  return static_cast<uint32_t>(static_cast<uint64_t>(wait_ms / interval_ms));
}

int64_t whole_seconds(nanoseconds d) { return duration_cast<seconds>(d).count(); }

namespace {
// The metadata of a session file: only a regular file that is not a link is one.
std::optional<struct stat> session_file_stat(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}
}  // namespace

uint64_t current_file_size(const fs::path& path) {
  auto st = session_file_stat(path);
  return st && st->st_size > 0 ? static_cast<uint64_t>(st->st_size) : 0;
}

bool is_modified_before(const fs::path& path, nanoseconds age) {
  auto st = session_file_stat(path);
  return st && was_written_before(platform::file_time_of(st->st_mtim), age);
}

bool was_written_before(fs::file_time_type written, nanoseconds age) {
  const auto at = std::chrono::file_clock::to_sys(written);
  const auto now = system_clock::now();
  // A modification time in the future, such as one left by clock skew, never counts as old enough.
  if (at > now) return false;
  return now - at >= age;
}

StabilityDecision check_file_stability(const fs::path& path, const StabilityConfig& config, uint32_t stable_count,
                                       uint64_t size) {
  // Missing is checked before the count, so an empty or vanished file never waits out its polls as
  // Wait.
  if (size == 0) return StabilityDecision::Missing;
  if (stable_count < config.stable_polls) return StabilityDecision::Wait;
  if (!config.mtime_quiescence) return StabilityDecision::Ready;
  return is_modified_before(path, *config.mtime_quiescence) ? StabilityDecision::Ready : StabilityDecision::Wait;
}

rt::Task<StabilityOutcome> wait_for_stability(fs::path path, StabilityConfig config) {
  const uint32_t polls_allowed = max_polls(config);
  uint32_t stable_count = 0, polls = 0;
  uint64_t last_size = 0;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (polls < polls_allowed) {
    ++polls;
    timer.expires_after(config.poll_interval);
    co_await timer.async_wait(asio::use_awaitable);
    if (config.before_size_poll) config.before_size_poll();
    const uint64_t size = current_file_size(path);
    // The first non-zero read differs from the initial 0, so stable_polls = 30 needs 31 equal
    // reads, about 62 s at 2 s per poll.
    stable_count = (size == last_size && size != 0) ? stable_count + 1 : 0;
    last_size = size;
    if (check_file_stability(path, config, stable_count, size) == StabilityDecision::Ready) break;
  }
  // The decision is taken again after the loop, so a file still growing when the polls run out
  // answers Wait, not Ready.
  co_return StabilityOutcome{check_file_stability(path, config, stable_count, last_size), last_size};
}

}  // namespace kv
