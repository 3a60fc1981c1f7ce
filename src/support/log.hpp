#pragma once
// Structured log events: a level, a target (the module path) and a message, written as one line
// to standard output when the process-wide filter lets them pass.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

// Key/value fields written after the message ("mode=text").
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Directive {
  std::optional<std::string> target;  // none: the default level
  std::optional<Level> level;         // none: "off"
};

class Filter {
 public:
  // Strict: every directive must parse, else nothing.
  static std::optional<Filter> parse_strict(std::string_view directives_text);
  // Lenient: a directive that does not parse is skipped with a line on standard error.
  static Filter parse_lenient(std::string_view directives_text);
  bool enabled(Level level, std::string_view target) const;
  bool empty() const { return directives_.empty(); }

 private:
  std::vector<Directive> directives_;
};

inline constexpr std::string_view kDefaultFilter = "orvanta_client=debug,info";
inline constexpr std::string_view kFilterVariable = "SPDLOG_LEVEL";

// Reads NO_COLOR and the filter variable and installs the output (steps 1 to 3 of start-up).
void install_from_environment();
// Where the lines go without a sink. A line at INFO or above is flushed at once; one below it
// waits for the next such line or `lazy_flush_delay`, whichever comes first, so that a DEBUG line
// of every tick of a loop costs no write of its own.
struct StreamOutput {
  FILE* stream = stdout;
  std::chrono::milliseconds lazy_flush_delay{1000};
};

// Installs an explicit filter and colour choice; `sink`, when given, receives each line instead of
// the stream (tests read the log through it).
void install(Filter filter, bool colour, std::function<void(const std::string&)> sink = {}, StreamOutput stream = {});
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message, const Fields& fields = {});
void flush();

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kv::log
