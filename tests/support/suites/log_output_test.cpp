#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "support/log.hpp"

using kv::log::Filter;
using kv::log::Level;

namespace {
// Runs the probe with the given environment prefix and answers its standard output.
std::string run_probe(const std::string& env) {
  std::string cmd = "env -u SPDLOG_LEVEL -u NO_COLOR " + env + " " + KV_LOG_PROBE + " 2>/dev/null";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::array<char, 4096> buf{};
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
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
    int own, library;
    bool colour;
  } cases[] = {
      {"SPDLOG_LEVEL=info,orvanta_client=warn", 2 - 0, 2, true},  // own: ERROR+WARN; library INFO up
      {"SPDLOG_LEVEL=info,orvanta_client=shouty", 4, 2, true},    // one bad directive: default applies
      {"SPDLOG_LEVEL= NO_COLOR=", 0, 0, true},                    // set but empty: nothing at all
      {"NO_COLOR=", 4, 2, true},                                  // empty NO_COLOR keeps colours
  };
  for (auto& c : cases) {
    std::string out = run_probe(c.env);
    EXPECT_EQ(count(out, "own event"), c.own) << c.env << "\n" << out;
    EXPECT_EQ(count(out, "library event"), c.library) << c.env;
    if (c.own) {
      EXPECT_EQ(out.find('\x1b') != std::string::npos, c.colour) << c.env;
    }
  }
  EXPECT_EQ(run_probe("SPDLOG_LEVEL="), "");
  EXPECT_EQ(count(run_probe("SPDLOG_LEVEL=info,orvanta_client=warn"), "Starting Kerbvane"), 0);
}
