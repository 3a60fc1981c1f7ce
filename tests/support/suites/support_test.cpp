#include <gtest/gtest.h>

#include "support/result.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"

using namespace kv;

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
  for (const char* bad : {"", "2026-03-01", "2026-13-01T10:20:30Z", "2026-03-01T10:20:30", "yesterday",
                          "2026-02-30T10:20:30Z", "2026-03-01T10:20:30Zjunk"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Utf8, RepairsInvalidSequencesAndEscapesControls) {
  EXPECT_EQ(repair_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(repair_utf8("a\xFF"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(repair_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(escape_controls("a\nb\x1b"), "a\\nb\\u{1b}");
}

#include "support/strict_json.hpp"

TEST(StrictJson, RejectsDuplicatesBomAndDepth) {
  auto good = parse_json_strict<nlohmann::ordered_json>(R"({"b":1,"a":[1,{"c":null}]})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->dump(), R"({"b":1,"a":[1,{"c":null}]})");

  StrictJsonError e{};
  auto dup = parse_json_strict(R"({"a":1,"x":{"k":1,"k":2}})", 128, &e);
  ASSERT_FALSE(dup);
  EXPECT_EQ(e.kind, StrictJsonError::Kind::DuplicateKey);
  EXPECT_EQ(dup.error().outer(), "duplicate field `k`");
  // The same key in sibling objects is fine.
  EXPECT_TRUE(parse_json_strict(R"([{"k":1},{"k":2}])"));

  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}", 128, &e));
  EXPECT_EQ(e.kind, StrictJsonError::Kind::ByteOrderMark);
  EXPECT_FALSE(parse_json_strict("[[[[1]]]]", 3, &e));
  EXPECT_EQ(e.kind, StrictJsonError::Kind::TooDeep);
  EXPECT_TRUE(parse_json_strict("[[[1]]]", 3));
  EXPECT_FALSE(parse_json_strict("{\"a\":1", 128, &e));
  EXPECT_EQ(e.kind, StrictJsonError::Kind::Syntax);
}
