#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kv {
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

UtcTime utc_now();
// RFC 3339 in UTC with "T" and "Z"; the fraction has 3, 6 or 9 digits, the fewest that hold
// it exactly, and is left out when zero.
std::string format_rfc3339(UtcTime t);
// Any RFC 3339 date-time (any offset), converted to UTC.
std::optional<UtcTime> parse_rfc3339(std::string_view text);
// "%Y%m%d_%H%M%S" in UTC.
std::string format_compact_utc(UtcTime t);
}  // namespace kv
