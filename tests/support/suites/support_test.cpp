/*
 * Tests for the support library: error context chains, RFC 3339 parsing and formatting, UTF-8
 * repair and control escaping, strict JSON parsing, and the glibc malloc arena limit. Each test
 * stands alone. The RFC 3339 writer is checked against fixed strings and also against an fmt-based
 * reference over a sweep of instants. The arena test forks, so its process-wide limit and its
 * threads stay inside a child that reports back only through its exit status.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/chrono.h>

#include "support/allocator.hpp"
#include "support/result.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

using namespace kv;

// Each context call wraps the error in a new outer message. outer() returns the newest one, and
// chain() joins them from outermost to innermost with ": ".
TEST(Result, ContextChainOutermostFirst) {
  Error e = Error("disk full").context("Failed to save").context("persist");
  EXPECT_EQ(e.outer(), "persist");
  EXPECT_EQ(e.chain(), "persist: Failed to save: disk full");
}

TEST(Rfc3339, FormatsTheFewestFractionDigits) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2026-03-01T10:20:30Z", "2026-03-01T10:20:30Z"},
      {"2026-03-01T10:20:30.5Z", "2026-03-01T10:20:30.500Z"},
      {"2026-03-01T10:20:30.123456Z", "2026-03-01T10:20:30.123456Z"},
      {"2026-03-01T10:20:30.1234567Z", "2026-03-01T10:20:30.123456700Z"},
      {"2026-03-01T12:20:30+02:00", "2026-03-01T10:20:30Z"},
      {"2026-03-01T00:20:30-01:30", "2026-03-01T01:50:30Z"},
  };
  for (auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(format_rfc3339(*t), c.out) << c.in;
  }
  // The rejected inputs are: empty, a date alone, month 13, no zone, free text, February 30, and
  // text after the Z.
  for (const char* bad : {"", "2026-03-01", "2026-13-01T10:20:30Z", "2026-03-01T10:20:30", "yesterday",
                          "2026-02-30T10:20:30Z", "2026-03-01T10:20:30Zjunk"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

// The digit-by-digit writer against the general date formatter, over instants from 1900 to 2200
// (leap days, year ends, times before 1970) with each fraction length.
TEST(Rfc3339, WritesWhatTheGeneralFormatterWrites) {
  using namespace std::chrono;
  // The reference floors to whole seconds, so an instant before 1970 keeps a non-negative
  // fraction: -0.5 s becomes 23:59:59 plus 500000000 ns. It then picks the digit count by
  // divisibility. For example, 120000 ns is a multiple of 1000 but not of 1000000, so it is
  // written as ".000120".
  auto reference = [](UtcTime t) {
    auto secs = floor<seconds>(t);
    auto frac = (t - secs).count();
    std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", secs);
    if (frac % 1'000'000'000 == 0) return out + 'Z';
    if (frac % 1'000'000 == 0) return out + fmt::format(".{:03}Z", frac / 1'000'000);
    if (frac % 1'000 == 0) return out + fmt::format(".{:06}Z", frac / 1'000);
    return out + fmt::format(".{:09}Z", frac);
  };
  // The index i cycles through these eight fractions, so every digit length and the largest
  // fraction, 999999999, all occur across the sweep.
  const int64_t fractions[] = {0, 1, 999, 1'000, 120'000, 5'000'000, 999'000'000, 999'999'999};
  int64_t at = duration_cast<seconds>(sys_days{year{1900} / 1 / 1}.time_since_epoch()).count();
  const int64_t end = duration_cast<seconds>(sys_days{year{2200} / 1 / 1}.time_since_epoch()).count();
  // The step is 3 days plus 2 h 1 min 1 s. Over the 300 years this gives tens of thousands of
  // instants, and the ASSERT stops at the first mismatch instead of flooding the log.
  for (int i = 0; at < end; ++i, at += 3 * 86'400 + 7'261) {  // a step that visits every hour and day
    UtcTime t{seconds(at) + nanoseconds(fractions[i % std::size(fractions)])};
    ASSERT_EQ(format_rfc3339(t), reference(t)) << at;
  }
  // The edge cases are a leap day, a year end, the epoch, half a second before the epoch, and the
  // last and first instants that still fit in 64-bit nanoseconds.
  for (const char* edge : {"2024-02-29T23:59:59.999Z", "2000-12-31T23:59:59Z", "1970-01-01T00:00:00Z",
                           "1969-12-31T23:59:59.5Z", "2261-12-31T23:59:59.999999999Z", "1678-01-01T00:00:00Z"}) {
    auto t = parse_rfc3339(edge);
    ASSERT_TRUE(t) << edge;
    EXPECT_EQ(format_rfc3339(*t), reference(*t)) << edge;
  }
  // Beyond what 64-bit nanoseconds hold: not a time, never a wrapped one.
  for (const char* beyond :
       {"9999-12-31T23:59:59.999999999Z", "2262-12-31T00:00:00Z", "1677-01-01T00:00:00Z", "0001-01-01T00:00:00Z"})
    EXPECT_FALSE(parse_rfc3339(beyond)) << beyond;
}

// Invalid bytes are replaced by U+FFFD (EF BF BD). The truncated three-byte start "\xE2\x82"
// yields a single replacement, not one for each byte.
TEST(Utf8, RepairsInvalidSequencesAndEscapesControls) {
  EXPECT_EQ(repair_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(repair_utf8("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(repair_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // A newline gets its short escape, and ESC (0x1b) gets the braced hex form.
  EXPECT_EQ(escape_controls("a\nb\x1b"), "a\\nb\\u{1b}");
}

#include "support/strict_json.hpp"

// ordered_json keeps keys in insertion order, so the dump can match the input byte for byte.
TEST(StrictJson, RejectsDuplicatesBomAndDepth) {
  auto good = parse_json_strict<nlohmann::ordered_json>(R"({"b":1,"a":[1,{"c":null}]})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->dump(), R"({"b":1,"a":[1,{"c":null}]})");

  // The same error record is reused; each failing call overwrites its kind.
  StrictJsonError e{};
  auto dup = parse_json_strict(R"({"a":1,"x":{"k":1,"k":2}})", 128, &e);
  ASSERT_FALSE(dup);
  EXPECT_EQ(e.kind, StrictJsonError::Kind::DuplicateKey);
  // Duplicates are detected within one object, so the inner "k" pair fails, while equal keys in
  // separate objects pass.
  EXPECT_EQ(dup.error().outer(), "duplicate field `k`");
  // The same key in sibling objects is fine.
  EXPECT_TRUE(parse_json_strict(R"([{"k":1},{"k":2}])"));

  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}", 128, &e));
  EXPECT_EQ(e.kind, StrictJsonError::Kind::ByteOrderMark);
  // With a limit of 3, three nested arrays pass and four fail, so the limit counts the nesting
  // levels that are allowed.
  EXPECT_FALSE(parse_json_strict("[[[[1]]]]", 3, &e));
  EXPECT_EQ(e.kind, StrictJsonError::Kind::TooDeep);
  EXPECT_TRUE(parse_json_strict("[[[1]]]", 3));
  // An object with no closing brace is reported as Syntax, not as a depth or key problem.
  EXPECT_FALSE(parse_json_strict("{\"a\":1", 128, &e));
  EXPECT_EQ(e.kind, StrictJsonError::Kind::Syntax);
}

#if defined(__GLIBC__)
// Threads made after the limit share the arenas there are instead of making one each. Run in a
// child, so the limit and the threads touch no other test.
TEST(LimitMallocArenas, ThreadsMadeAfterItShareTheArenas) {
  // The lambda counts the "<heap nr=" entries in the XML that malloc_info writes to an in-memory
  // stream. The buffer is copied into a string and freed before counting.
  auto arenas = [] {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    fclose(out);
    std::string xml(text, size);
    free(text);
    int n = 0;
    for (size_t at = xml.find("<heap nr="); at != std::string::npos; at = xml.find("<heap nr=", at + 1)) ++n;
    return n;
  };
  // The child does all the work and reports only through its exit code; the parent only waits and
  // decodes it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The limit is applied before the baseline count and before any thread starts.
    limit_malloc_arenas();
    const int before = arenas();
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    // Each of the eight threads allocates 100 blocks of 64 KiB, then spins until done, so every
    // thread still holds memory when the arenas are counted.
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int j = 0; j < 100; ++j) blocks.push_back(std::make_unique<char[]>(64 * 1024));
        ++ready;
        while (!done) std::this_thread::yield();  // all eight alive at once
      });
    while (ready < 8) std::this_thread::yield();
    // The count is taken while all eight threads are alive and holding their blocks.
    const int after = arenas();
    done = true;
    for (auto& t : threads) t.join();
    // The child exits 0 when the count stays at or below the larger of the baseline and
    // MALLOC_ARENA_LIMIT. Otherwise it exits 10 plus the count, so 12 arenas give status 22. _exit
    // skips the child's atexit handlers and gtest teardown.
    _exit(after <= std::max(before, MALLOC_ARENA_LIMIT) ? 0 : 10 + after);
  }
  int status = 0;
  // The parent requires a normal exit, not a signal, before it reads the status, then subtracts 10
  // to report the count.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "arenas after eight threads: " << WEXITSTATUS(status) - 10;
}
#endif
