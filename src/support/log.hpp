#pragma once
// Structured log events: a level, a target (the module path) and a message, written as one line
// to standard output when the process-wide filter lets them pass.
#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

// A field's value: a text, or a number, written as the general format writes it ("{}") when its
// line is written (a line kept for later keeps the number).
class FieldValue {
 public:
  enum class Kind { Text, Float, Signed, Unsigned };
  FieldValue(std::string_view text) : text_(text) {}
  FieldValue(const std::string& text) : text_(text) {}
  FieldValue(const char* text) : text_(text) {}
  FieldValue(float number) : kind_(Kind::Float), float_(number) {}
  template <std::integral I>
  requires(!std::is_same_v<I, char> && !std::is_same_v<I, bool>) FieldValue(I number) {
    if constexpr (std::is_signed_v<I>) kind_ = Kind::Signed, signed_ = number;
    else kind_ = Kind::Unsigned, unsigned_ = number;
  }

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  float float_number() const { return float_; }
  int64_t signed_number() const { return signed_; }
  uint64_t unsigned_number() const { return unsigned_; }

 private:
  Kind kind_ = Kind::Text;
  std::string_view text_;
  float float_ = 0;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
};

// Key/value fields written after the message ("mode=text"). The texts are read during the call.
using Field = std::pair<std::string_view, FieldValue>;
using Fields = std::initializer_list<Field>;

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

// Reads NO_COLOR and the filter variable and installs the output (steps 1 to 3 of start-up);
// colours only when standard output is a terminal.
void install_from_environment();
// Where the lines go without a sink. A line at INFO or above is flushed at once; one below it is
// kept unformatted and waits for the next such line, `flush()`, or `lazy_flush_delay`, whichever
// comes first, so that a DEBUG line of every tick of a loop costs no formatting and no write there.
struct StreamOutput {
  FILE* stream = stdout;
  std::chrono::milliseconds lazy_flush_delay{1000};
};

// Installs an explicit filter and colour choice; `sink`, when given, receives each line instead of
// the stream (tests read the log through it).
void install(Filter filter, bool colour, std::function<void(const std::string&)> sink = {}, StreamOutput stream = {});
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message, const Fields& fields = {});
// Writes the lines kept and flushes the stream.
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
