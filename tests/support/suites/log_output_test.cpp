#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "patience.hpp"
#include "support/log.hpp"

using kv::log::Filter;
using kv::log::Level;

namespace {
enum class Stdout { Pipe, Terminal };

// Runs the probe with the given environment prefix and answers its standard output, read from a
// pipe or from the pseudo-terminal that is the probe's standard output.
std::string run_probe(const std::string& env, Stdout to = Stdout::Pipe) {
  std::string cmd = "env -u SPDLOG_LEVEL -u NO_COLOR " + env + " " + KV_LOG_PROBE + " 2>/dev/null";
  std::string out;
  std::array<char, 4096> buf{};
  if (to == Stdout::Pipe) {
    FILE* p = ::popen(cmd.c_str(), "r");
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    ::pclose(p);
    return out;
  }
  int terminal = -1;
  pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return "forkpty failed";
  for (ssize_t n; (n = ::read(terminal, buf.data(), buf.size())) > 0;) out.append(buf.data(), size_t(n));
  ::close(terminal);  // read ends with EIO once the probe has gone
  ::waitpid(pid, nullptr, 0);
  return out;
}
int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + 1)) ++n;
  return n;
}
}  // namespace

TEST(LogFilter, DirectivesTable) {
  auto f = Filter::parse_strict("info,orvanta_client=warn,orvanta_client_lib::queue=debug");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->enabled(Level::Info, "orvanta_client_lib"));
  EXPECT_TRUE(f->enabled(Level::Warn, "orvanta_client_lib::state"));
  EXPECT_TRUE(f->enabled(Level::Debug, "orvanta_client_lib::queue"));  // the longest prefix wins
  EXPECT_TRUE(f->enabled(Level::Info, "webkit"));
  EXPECT_FALSE(f->enabled(Level::Debug, "webkit"));

  EXPECT_FALSE(Filter::parse_strict("info,orvanta_client=loud"));
  EXPECT_FALSE(Filter::parse_strict("=info"));
  auto empty = Filter::parse_strict("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->enabled(Level::Error, "anything"));
  auto only_target = Filter::parse_strict("orvanta_client=debug");
  EXPECT_FALSE(only_target->enabled(Level::Error, "webkit"));  // no default directive: nothing else passes
}

TEST(LogOutput, DefaultFilterAndLineFormat) {
  std::string out = run_probe("NO_COLOR=1");
  std::regex first(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO orvanta_client_lib: Starting Kerbvane Desktop v0\.1\.17\n)");
  EXPECT_TRUE(std::regex_search(out, first)) << out;
  EXPECT_EQ(count(out, "own event"), 4);  // DEBUG of our own targets passes
  EXPECT_NE(out.find("DEBUG orvanta_client_lib::queue: own event n=3"), std::string::npos) << out;
  EXPECT_EQ(count(out, "library event"), 2);  // a library's DEBUG does not
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(LogOutput, EnvironmentTable) {
  struct Case {
    const char* env;
    Stdout to;
    int own, library;
    bool colour;
  } cases[] = {
      {"SPDLOG_LEVEL=info,orvanta_client=warn", Stdout::Terminal, 2 - 0, 2, true},  // own: ERROR+WARN; library INFO up
      {"SPDLOG_LEVEL=info,orvanta_client=shouty", Stdout::Terminal, 4, 2, true},  // one bad directive: default applies
      {"SPDLOG_LEVEL= NO_COLOR=", Stdout::Terminal, 0, 0, true},                  // set but empty: nothing at all
      {"NO_COLOR=", Stdout::Terminal, 4, 2, true},                                // empty NO_COLOR keeps colours
      {"NO_COLOR=1", Stdout::Terminal, 4, 2, false},
      {"NO_COLOR=", Stdout::Pipe, 4, 2, false},  // a file or the journal: never colours
  };
  for (auto& c : cases) {
    std::string out = run_probe(c.env, c.to);
    EXPECT_EQ(count(out, "own event"), c.own) << c.env << "\n" << out;
    EXPECT_EQ(count(out, "library event"), c.library) << c.env;
    if (c.own) {
      EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colour) << c.env << (c.to == Stdout::Pipe ? " (pipe)" : "");
    }
  }
  EXPECT_EQ(run_probe("SPDLOG_LEVEL="), "");
  EXPECT_EQ(count(run_probe("SPDLOG_LEVEL=info,orvanta_client=warn"), "Starting Kerbvane"), 0);
}

namespace {
// The bytes that reached the file so far (what was flushed), without touching the stream.
std::string flushed_part(FILE* f) {
  std::string out;
  std::array<char, 4096> buf{};
  off_t at = 0;
  while (ssize_t n = ::pread(::fileno(f), buf.data(), buf.size(), at)) {
    if (n < 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
    at += n;
  }
  return out;
}
}  // namespace

// A line after its time stamp: level, target, message and fields, with or without colour. Outside
// text becomes valid UTF-8 with its control characters escaped; plain text goes in as it is.
TEST(LogOutput, LineAfterTheTimeStamp) {
  using kv::log::write;
  struct Case {
    bool colour;
    std::function<void()> log;
    std::string after_stamp;
  } cases[] = {
      {false,
       [] {
         write(Level::Debug, "t::x", "live position", {{"corner", "Curva 1"}, {"dist", "150.5"}});
       },
       "DEBUG t::x: live position corner=Curva 1 dist=150.5"},
      {false, [] { write(Level::Info, "t::x", "two\nlines\ttab"); }, " INFO t::x: two\\nlines\\ttab"},
      {false,
       [] {
         write(Level::Warn, "t::x", "bell\x07 del\x7F", {{"file", std::string("a\rb")}});
       },
       " WARN t::x: bell\\u{7} del\\u{7f} file=a\\rb"},
      {false,
       [] {
         write(Level::Error, "t::x", "caf\xC3\xA9 \xFF", {{"k", std::string_view("\xE2\x82")}});
       },
       "ERROR t::x: caf\xC3\xA9 \xEF\xBF\xBD k=\xEF\xBF\xBD"},
      // Numbers as the general format writes them.
      {false,
       [] {
         write(Level::Debug, "t::x", "n",
               {{"f", 150.5f},
                {"g", 0.1f},
                {"h", 1e20f},
                {"nan", std::numeric_limits<float>::quiet_NaN()},
                {"i", -7},
                {"u", uint32_t{4000000000u}},
                {"z", uint64_t{0}}});
       },
       "DEBUG t::x: n f=150.5 g=0.1 h=1e+20 nan=nan i=-7 u=4000000000 z=0"},
      {true,
       [] {
         write(Level::Info, "t::x", "plain", {{"a", "b"}});
       },
       "\x1b[32m INFO\x1b[0m \x1b[2mt::x:\x1b[0m plain a=b"},
      {true, [] { write(Level::Trace, "t::x", ""); }, "\x1b[35mTRACE\x1b[0m \x1b[2mt::x:\x1b[0m "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    kv::log::install(*Filter::parse_strict("trace"), c.colour, [&](const std::string& l) { lines.push_back(l); });
    c.log();
    ASSERT_EQ(lines.size(), 1u) << c.after_stamp;
    std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6})?Z )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, stamp)) << lines[0];
    EXPECT_EQ(lines[0].substr(m.length()), c.after_stamp);
  }
  kv::log::install(*Filter::parse_strict("off"), false);
}

// A DEBUG line is not written out on its own: it goes with the next line at INFO or above, with
// an explicit flush, or once the lazy delay has passed; INFO and above are written at once.
TEST(LogOutput, LinesBelowInfoWaitForTheNextFlush) {
  using namespace std::chrono_literals;
  // Never closed: the flusher thread may still look at the stream after the test.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  auto filter = *Filter::parse_strict("debug");
  kv::log::install(filter, false, {}, {file, std::chrono::hours(1)});

  kv::log::write(Level::Debug, "orvanta_client_lib::live::engine", "live position", {{"lap", "1"}});
  EXPECT_EQ(flushed_part(file), "");
  kv::log::write(Level::Info, "orvanta_client_lib::live::engine", "live coach intro do engenheiro de pista");
  std::string both = flushed_part(file);
  auto debug_at = both.find("DEBUG orvanta_client_lib::live::engine: live position lap=1\n");
  auto info_at = both.find(" INFO orvanta_client_lib::live::engine: live coach intro do engenheiro de pista\n");
  ASSERT_NE(debug_at, std::string::npos) << both;
  ASSERT_NE(info_at, std::string::npos) << both;
  EXPECT_LT(debug_at, info_at);

  kv::log::write(Level::Debug, "orvanta_client_lib::live::engine", "live position", {{"lap", "2"}});
  EXPECT_EQ(flushed_part(file), both);
  kv::log::write(Level::Warn, "orvanta_client_lib::queue", "a warning");
  EXPECT_NE(flushed_part(file).find("lap=2\n"), std::string::npos);
  kv::log::write(Level::Debug, "orvanta_client_lib::live::engine", "live position", {{"lap", "3"}});
  kv::log::flush();
  EXPECT_NE(flushed_part(file).find("lap=3\n"), std::string::npos);

  // With a short delay, a DEBUG line alone reaches the file without any further line.
  kv::log::install(filter, false, {}, {file, 5ms});
  kv::log::write(Level::Debug, "orvanta_client_lib::live::engine", "live position", {{"lap", "4"}});
  EXPECT_TRUE(kv::test::eventually([&] { return flushed_part(file).find("lap=4\n") != std::string::npos; }));
  // Lines that keep coming (a loop's line every tick) find the flusher awake and are not lost.
  for (int lap = 5; lap <= 7; ++lap) {
    kv::log::write(Level::Debug, "orvanta_client_lib::live::engine", "live position", {{"lap", std::to_string(lap)}});
    const std::string line = "lap=" + std::to_string(lap) + "\n";
    EXPECT_TRUE(kv::test::eventually([&] { return flushed_part(file).find(line) != std::string::npos; })) << line;
  }
  kv::log::install(*Filter::parse_strict("off"), false);
}

// Lines below INFO are kept as their parts and formatted when written: what reaches the stream is
// what a sink is handed at once, in the order the lines came, each with the time of its write.
TEST(LogOutput, KeptLinesReachTheStreamAsTheyWouldAtOnce) {
  using kv::log::write;
  auto lines_of = [] {
    write(Level::Debug, "t::a", "live position",
          {{"corner", "Curva 1"}, {"dist", 150.5f}, {"lap", uint32_t{3}}, {"bad", std::string_view("x\ny\xFF")}});
    write(Level::Trace, "t::b", "caf\xC3\xA9\t", {});
    write(Level::Info, "t::a", "between");
    write(Level::Debug, std::string("t::c-made-at-run-time"), std::string(300, 'm'), {{"n", -1}});
  };
  std::vector<std::string> expected;
  kv::log::install(*Filter::parse_strict("trace"), false, [&](const std::string& l) { expected.push_back(l); });
  lines_of();

  FILE* file = std::tmpfile();  // never closed: the flusher thread may still look at it
  ASSERT_NE(file, nullptr);
  kv::log::install(*Filter::parse_strict("trace"), false, {}, {file, std::chrono::hours(1)});
  lines_of();
  kv::log::flush();
  std::vector<std::string> written;
  std::istringstream in(flushed_part(file));
  for (std::string l; std::getline(in, l);) written.push_back(l);
  ASSERT_EQ(written.size(), expected.size());
  auto after_stamp = [](const std::string& l) { return l.substr(l.find(' ') + 1); };
  std::string last_stamp;
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(after_stamp(written[i]), after_stamp(expected[i])) << i;
    std::string stamp = written[i].substr(0, written[i].find(' '));
    EXPECT_LE(last_stamp, stamp) << i;  // taken at the write, in order
    last_stamp = stamp;
  }

  // More than the bound waiting: the line that finds it so hands them to the stream itself.
  kv::log::install(*Filter::parse_strict("trace"), false, {}, {file, std::chrono::hours(1)});
  const std::string before = flushed_part(file);
  std::string big(1000, 'b');
  for (int i = 0; i < 70; ++i) write(Level::Debug, "t::a", big, {{"i", i}});
  std::fflush(file);  // the stream alone, not the log
  EXPECT_NE(flushed_part(file).find(" i=0\n", before.size()), std::string::npos);

  // A new output: what waited for the old one goes to the old one's stream.
  write(Level::Debug, "t::a", "left for the old output");
  kv::log::install(*Filter::parse_strict("off"), false);
  EXPECT_NE(flushed_part(file).find("left for the old output\n"), std::string::npos);
}
