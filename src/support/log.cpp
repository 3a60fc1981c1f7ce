#include "support/log.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <thread>

#include <unistd.h>

#include "support/log_pending.hpp"
#include "support/thread_name.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"
#include "support/wake_path.hpp"

namespace kv::log {
namespace {

std::optional<std::optional<Level>> parse_level(std::string_view s) {
  std::string l;
  for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (l == "error") return Level::Error;
  if (l == "warn") return Level::Warn;
  if (l == "info") return Level::Info;
  if (l == "debug") return Level::Debug;
  if (l == "trace") return Level::Trace;
  if (l == "off") return std::optional<Level>{};
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// One directive, or the reason it does not parse.
std::pair<std::optional<Directive>, std::string> parse_directive(std::string_view item) {
  auto eq = item.find('=');
  if (eq == std::string_view::npos) {
    auto lvl = parse_level(item);
    if (lvl) return {Directive{std::nullopt, *lvl}, {}};
    // A bare target enables everything under it, as the usual filter syntax has it.
    bool plain = !item.empty();
    for (char c : item)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-')) plain = false;
    if (plain) return {Directive{std::string(item), Level::Trace}, {}};
    return {std::nullopt, "invalid filter directive"};
  }
  auto target = trim(item.substr(0, eq));
  auto lvl = parse_level(trim(item.substr(eq + 1)));
  if (target.empty()) return {std::nullopt, "missing target"};
  if (!lvl) return {std::nullopt, "invalid level"};
  return {Directive{std::string(target), *lvl}, {}};
}

template <class OnBad>
std::vector<Directive> parse_all(std::string_view directives_text, OnBad on_bad, bool& all_ok) {
  std::vector<Directive> out;
  all_ok = true;
  size_t start = 0;
  while (start <= directives_text.size()) {
    size_t comma = directives_text.find(',', start);
    auto item = trim(
        directives_text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!item.empty()) {
      auto [d, why] = parse_directive(item);
      if (d) out.push_back(std::move(*d));
      else {
        all_ok = false;
        on_bad(item, why);
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// A stream without a flush per line (spdlog's own stdout sink flushes every line).
class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit StreamSink(FILE* stream) : stream_(stream) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::fwrite(msg.payload.data(), 1, msg.payload.size(), stream_);
    std::fputc('\n', stream_);
  }
  void flush_() override { std::fflush(stream_); }

 private:
  FILE* stream_;
};

void flush_output();

// Lines below INFO are kept as their parts (PendingLines) and written without a flush of their
// own, so that a DEBUG line of every tick of a loop costs the loop neither the formatting nor a
// write: they go out with the next line at INFO or above, or at the latest the delay after the
// first of them. The thread that does it waits without a deadline while nothing is pending, and
// starts with the first such line. While lines keep coming it flushes once every delay on its own
// clock, so a line finds it awake and need not wake it (that would be a system call about once a
// delay on the thread of a loop); only a whole delay without a line sends it back to sleep.
class LazyFlusher {
 public:
  void note_unflushed() {
    if (pending_.exchange(true)) return;
    // Awake, the flusher looks at pending_ when its wait ends. (Both seq_cst: either it sees this
    // line before it goes to sleep, or this line sees it asleep.)
    if (!asleep_.load()) return;
    std::call_once(started_, [this] { std::thread([this] { run(); }).detach(); });
    { std::lock_guard lock(mutex_); }
    cv_.notify_one();
  }
  // A new output: what waits is flushed now, and later lines wait `delay`.
  void set_delay(std::chrono::milliseconds delay) {
    {
      std::lock_guard lock(mutex_);
      delay_ = delay;
      // Only a wait under way is cut short: one for a line, or the flusher's wait while awake.
      cut_short_ = pending_.load() || !asleep_.load();
    }
    cv_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    name_this_thread("log flush");  // not the name of the thread whose line started it
    std::unique_lock lock(mutex_);
    for (;;) {
      asleep_.store(true);
      cv_.wait(lock, [this] { return pending_.load(); });
      asleep_.store(false);
      // Awake from the first line: a flush every delay while lines came since the last one.
      do {
        cv_.wait_for(lock, delay_, [this] { return cut_short_; });
        cut_short_ = false;
        if (!pending_.exchange(false)) break;
        lock.unlock();
        flush_output();
        lock.lock();
      } while (true);
    }
  }

  std::atomic<bool> pending_{false};
  std::atomic<bool> asleep_{true};  // also before the thread starts: the first line starts it
  std::once_flag started_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::milliseconds delay_{StreamOutput{}.lazy_flush_delay};
  bool cut_short_ = false;
};

LazyFlusher& lazy_flusher() {
  static auto* flusher = new LazyFlusher;  // never destroyed: its thread outlives main()
  return *flusher;
}

// Lines below INFO waiting for their write may hold this many bytes; a line that finds more
// writes them out itself.
constexpr size_t kPendingBound = 64 * 1024;

struct Output {
  Filter filter;
  bool colour = true;
  std::shared_ptr<spdlog::logger> logger;
  std::function<void(const std::string&)> sink;
  FILE* stream = stdout;
  // Held while lines are kept or written, so that they reach the stream in the order they came.
  std::mutex write_mutex;
  PendingLines pending;
  bool replaced = false;  // another output was installed: nothing waits here any more
};

// Never destroyed, like the lazy flusher: its thread may flush while a process that returns from
// main() runs its static destructors.
std::shared_mutex& g_mutex = *new std::shared_mutex;
std::shared_ptr<Output>& g_output = *new std::shared_ptr<Output>;

std::atomic<uint64_t> g_installs{0};  // how many outputs were installed

// The output as this thread last looked it up, looked up again after each install (so a line costs
// no lock and no count of its own). A line that meets a replaced output is written at once.
KV_WAKE_PATH const std::shared_ptr<Output>& current() {
  thread_local uint64_t seen = 0;
  thread_local std::shared_ptr<Output> out;
  if (const uint64_t installs = g_installs.load(std::memory_order_acquire); installs != seen) {
    std::shared_lock lock(g_mutex);
    out = g_output;
    seen = installs;
  }
  return out;
}

const char* level_name(Level l) {
  switch (l) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}
const char* level_colour(Level l) {
  switch (l) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

// Outside text as it goes into a line: valid UTF-8 with its control characters escaped, so that no
// text can forge a line of its own. Plain printable ASCII, what nearly every line holds, is copied.
void append_clean(std::string& line, std::string_view text) {
  bool plain = true;
  for (unsigned char c : text) plain &= c >= 0x20 && c < 0x7F;
  if (plain) line += text;
  else line += escape_controls(repair_utf8(text));
}

void append_value(std::string& line, const FieldValue& value) {
  auto out = std::back_inserter(line);
  switch (value.kind()) {
    case FieldValue::Kind::Text: return append_clean(line, value.text());
    case FieldValue::Kind::Float: fmt::format_to(out, "{}", value.float_number()); return;
    case FieldValue::Kind::Signed: fmt::format_to(out, "{}", value.signed_number()); return;
    case FieldValue::Kind::Unsigned: fmt::format_to(out, "{}", value.unsigned_number()); return;
  }
}

template <class FieldList>
std::string format_line(const Output& out, PendingLines::Micros at, Level level, std::string_view target,
                        std::string_view message, const FieldList& fields) {
  std::string line = format_rfc3339(at);
  line.reserve(line.size() + 24 + target.size() + message.size() + 32 * fields.size());
  line += ' ';
  if (out.colour) {
    line += level_colour(level);
    line += level_name(level);
    line += "\x1b[0m \x1b[2m";
    line += target;
    line += ":\x1b[0m ";
  } else {
    line += level_name(level);
    line += ' ';
    line += target;
    line += ": ";
  }
  append_clean(line, message);
  for (const auto& [k, v] : fields) {
    line += ' ';
    line += k;
    line += '=';
    append_value(line, v);
  }
  return line;
}

// With the output's write_mutex held.
void write_stream_line(Output& out, const std::string& line) {
  out.logger->log(spdlog::level::info, spdlog::string_view_t(line));  // the line as it is, not a format
}

// With the output's write_mutex held: the kept lines, oldest first.
void write_pending(Output& out) {
  out.pending.take_each([&](PendingLines::Micros at, Level level, std::string_view target, std::string_view message,
                            const std::vector<Field>& fields) {
    write_stream_line(out, format_line(out, at, level, target, message, fields));
  });
}
}  // namespace

std::optional<Filter> Filter::parse_strict(std::string_view directives_text) {
  bool ok = true;
  Filter f;
  f.directives_ = parse_all(
      directives_text, [](auto, auto) {}, ok);
  if (!ok) return std::nullopt;
  return f;
}

Filter Filter::parse_lenient(std::string_view directives_text) {
  bool ok = true;
  Filter f;
  f.directives_ = parse_all(
      directives_text,
      [](std::string_view item, const std::string& why) {
        std::fprintf(stderr, "ignoring `%.*s`: %s\n", static_cast<int>(item.size()), item.data(), why.c_str());
      },
      ok);
  return f;
}

KV_WAKE_PATH bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* fallback = nullptr;
  for (const auto& d : directives_) {
    if (!d.target) {
      fallback = &d;
    } else if (target.starts_with(*d.target) && (!best || d.target->size() >= best->target->size())) {
      best = &d;
    }
  }
  const Directive* d = best ? best : fallback;
  if (!d || !d->level) return false;
  return static_cast<int>(level) <= static_cast<int>(*d->level);
}

void install(Filter filter, bool colour, std::function<void(const std::string&)> sink, StreamOutput stream) {
  auto out = std::make_shared<Output>();
  out->sink = std::move(sink);
  out->filter = std::move(filter);
  out->colour = colour;
  out->stream = stream.stream;
  out->logger = std::make_shared<spdlog::logger>("kv", std::make_shared<StreamSink>(stream.stream));
  out->logger->set_level(spdlog::level::trace);
  out->logger->flush_on(spdlog::level::off);  // flushed by write() and the lazy flusher
  std::shared_ptr<Output> old;
  {
    std::unique_lock lock(g_mutex);
    old = std::exchange(g_output, std::move(out));
    g_installs.fetch_add(1, std::memory_order_release);
  }
  if (old) {
    // What waits goes to the old output's stream; a line that still reaches it is written at once.
    std::lock_guard lock(old->write_mutex);
    old->replaced = true;
    write_pending(*old);
    old->logger->flush();
  }
  lazy_flusher().set_delay(stream.lazy_flush_delay);
}

void install_from_environment() {
  const char* nc = std::getenv("NO_COLOR");
  // Colours are for a terminal: a file or the journal gets the plain line.
  bool colour = !(nc && *nc && is_valid_utf8(nc)) && ::isatty(::fileno(stdout)) == 1;
  std::optional<Filter> filter;
  if (const char* directives_text = std::getenv(kFilterVariable.data());
      directives_text && is_valid_utf8(directives_text)) {
    if (*directives_text == '\0') filter = Filter{};
    else filter = Filter::parse_strict(directives_text);
  }
  if (!filter) filter = Filter::parse_lenient(kDefaultFilter);
  install(std::move(*filter), colour);
}

KV_WAKE_PATH bool enabled(Level level, std::string_view target) {
  const auto& out = current();
  return out && out->filter.enabled(level, target);
}

KV_WAKE_PATH void write(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  const auto& out = current();
  if (!out || !out->filter.enabled(level, target)) return;
  auto at = std::chrono::time_point_cast<std::chrono::microseconds>(utc_now());
  if (out->sink) return out->sink(format_line(*out, at, level, target, message, fields));
  {
    std::lock_guard lock(out->write_mutex);
    if (level > Level::Info && !out->replaced) {
      // Kept as it is: formatted and written with the next line at INFO or above, a flush, or the
      // lazy flusher, whichever comes first.
      out->pending.add(at, level, target, message, fields);
      if (out->pending.size() >= kPendingBound) write_pending(*out);
    } else {
      write_pending(*out);
      write_stream_line(*out, format_line(*out, at, level, target, message, fields));
      if (level <= Level::Info) return out->logger->flush();
    }
  }
  lazy_flusher().note_unflushed();
}

namespace {
void flush_output() {
  if (const auto& out = current()) {
    {
      std::lock_guard lock(out->write_mutex);
      write_pending(*out);
    }
    out->logger->flush();
    if (out->stream != stdout) return;
  }
  std::fflush(stdout);
}
}  // namespace

void flush() { flush_output(); }
}  // namespace kv::log
