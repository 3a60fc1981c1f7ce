/*
 * Reads the clock and converts nanosecond UTC time points to and from text. format_rfc3339 writes
 * years 0 to 9999 digit by digit into a fixed buffer and hands any other year to a fmt-based path.
 * Both paths use fraction_digits, so they choose the same 3, 6 or 9 fraction digits. parse_rfc3339
 * checks fields at fixed positions, reads an optional fraction and then a Z or a numeric offset,
 * and subtracts that offset to reach UTC.
 */
#include "support/time.hpp"

#include <date/date.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cctype>
#include "support/wake_path.hpp"

namespace kv {
using namespace std::chrono;

// The cast gives the result UtcTime's exact nanosecond precision, whatever the clock's own tick
// is.
KV_WAKE_PATH UtcTime utc_now() { return time_point_cast<nanoseconds>(system_clock::now()); }

namespace {
// `n` as exactly `width` decimal digits (n < 10^width, n >= 0).
void put_digits(char* at, int64_t n, int width) {
  for (int i = width - 1; i >= 0; --i, n /= 10) at[i] = static_cast<char>('0' + n % 10);
}

// The fraction's digits: 3, 6 or 9, the fewest that hold it exactly (0 when it is zero).
int fraction_digits(int64_t frac) {
  if (frac == 0) return 0;
  // Example: 500000000 ns divides by 10^6, so 3 digits (".500"). 2000 ns divides only by 1000, so
  // 6 digits (".000002"). 1500 ns takes all 9.
  return frac % 1'000'000 == 0 ? 3 : frac % 1'000 == 0 ? 6 : 9;
}

std::string format_rfc3339_general(sys_seconds secs, int64_t frac) {
  std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", secs);
  switch (fraction_digits(frac)) {
    case 3: out += fmt::format(".{:03}", frac / 1'000'000); break;
    case 6: out += fmt::format(".{:06}", frac / 1'000); break;
    case 9: out += fmt::format(".{:09}", frac); break;
  }
  return out + 'Z';
}
}  // namespace

// Written digit by digit: every log line carries one, so it must cost little.
std::string format_rfc3339(UtcTime t) {
  // floor rather than truncation, so a time before 1970 still has a non-negative fraction and a
  // time of day within 0 to 86399 seconds.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> clock{secs - day};
  auto frac = (t - secs).count();
  int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) return format_rfc3339_general(secs, frac);  // not four digits
  // 32 bytes hold the longest result: 19 characters, a dot, 9 digits and 'Z' make 30.
  char text[32] = "0000-00-00T00:00:00";
  put_digits(text, year, 4);
  put_digits(text + 5, static_cast<unsigned>(ymd.month()), 2);
  put_digits(text + 8, static_cast<unsigned>(ymd.day()), 2);
  put_digits(text + 11, clock.hours().count(), 2);
  put_digits(text + 14, clock.minutes().count(), 2);
  put_digits(text + 17, clock.seconds().count(), 2);
  size_t length = 19;
  if (int digits = fraction_digits(frac); digits != 0) {
    int64_t shown = digits == 3 ? frac / 1'000'000 : digits == 6 ? frac / 1'000 : frac;
    text[length++] = '.';
    put_digits(text + length, shown, digits);
    length += static_cast<size_t>(digits);
  }
  text[length++] = 'Z';
  return std::string(text, length);
}

std::string format_compact_utc(UtcTime t) { return fmt::format("{:%Y%m%d_%H%M%S}", floor<seconds>(t)); }

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM); "t", "z" and a space separator are accepted.
  auto digits = [&](size_t pos, size_t n) -> std::optional<int> {
    if (pos + n > s.size()) return std::nullopt;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // All six fields are read at fixed offsets before the separators are checked. A field that runs
  // past the end or holds a non-digit rejects the text.
  auto Y = digits(0, 4), M = digits(5, 2), D = digits(8, 2), h = digits(11, 2), m = digits(14, 2), sec = digits(17, 2);
  // At least 20 characters are required because a zone must follow the seconds.
  if (!Y || !M || !D || !h || !m || !sec || s.size() < 20) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  // A second of 60 is accepted as a leap second and becomes 59 when the time is built.
  if (*h > 23 || *m > 59 || *sec > 60) return std::nullopt;
  auto ymd = date::year{*Y} / date::month{static_cast<unsigned>(*M)} / date::day{static_cast<unsigned>(*D)};
  // A time holds nanoseconds since 1970 in 64 bits (about 1677 to 2262): a year outside it is
  // not a time this program can hold.
  if (!ymd.ok() || *Y < 1678 || *Y > 2261) return std::nullopt;
  size_t i = 19;
  int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int64_t scale = 100'000'000;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // Digits past the ninth must still be digits, but they add nothing once scale reaches 0, so
      // extra precision is truncated, not rounded. Example: ".1234567891" gives 123456789 ns.
      if (scale > 0) nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A dot with no digits after it is refused.
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
    // The offset must be exactly ±HH:MM. `om` is checked before `s[i + 3]`, so a short offset
    // fails without reading past the end.
    if (!oh || !om || s[i + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // Example: "+05:30" gives 330 minutes. It is subtracted below, so 12:00+05:30 becomes 06:30
    // UTC.
    offset_min = (*oh * 60 + *om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  auto day_point = date::sys_days(ymd);
  UtcTime t = time_point_cast<nanoseconds>(day_point) + hours(*h) + minutes(*m) + seconds(std::min(*sec, 59)) +
              nanoseconds(nanos) - minutes(offset_min);
  return t;
}
}  // namespace kv
