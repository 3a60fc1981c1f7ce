/*
 * Checks parse_coaching_pack, which reads a coaching pack from JSON. At every level (pack, corner,
 * sector, reference lap) the value may be an object keyed by field name or an array by position,
 * and the two forms may be mixed in one pack. Optional fields take defaults and unknown keys are
 * skipped even when repeated. Numbers are rounded to the nearest single-precision float. Each
 * fault returns an error whose outer text names the problem and the path where it occurred. Tests
 * also pin the accepted schema string, the rejection of a leading byte order mark and the nesting
 * limit.
 */
#include "live/coaching_pack.hpp"

#include <gtest/gtest.h>

#include <string>

#include "live_fixtures.hpp"

namespace kv::live {
namespace {

using test::test_pack_text;

// A minimal valid pack with `corner` as its only corner and `extra` spliced in at the top.
std::string pack_with(const std::string& corner, const std::string& extra = "") {
  // `extra` is spliced in after track_id and must end with a comma. The reference lap has no
  // samples key, so its samples come out null.
  return R"({"schema":"orvanta.coaching_pack.v1","track_id":"t",)" + extra + R"("corners":[)" + corner +
         R"(],"reference_lap":{"lap_time_s":60,"sample_rate_hz":10,"channels":[]}})";
}

TEST(CoachingPack, ReadsTheTestTrackInObjectForm) {
  // chain() gives the full error text, which is streamed only when the assertion fails.
  auto pack = parse_coaching_pack(test_pack_text("test_ring.object.json"));
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_EQ(pack->schema, "orvanta.coaching_pack.v1");
  EXPECT_EQ(pack->track_id, "test_ring");
  EXPECT_EQ(pack->track_display_name, "Test Ring");
  ASSERT_EQ(pack->corners.size(), 3u);
  // The last two corner fields are optional and default to 0 when absent, as the next test shows.
  EXPECT_EQ(pack->corners[1], (CoachingCorner{2, "Curva 2", 420.0f, 560.0f, 450.0f, 350.0f}));
  ASSERT_EQ(pack->sectors.size(), 3u);
  EXPECT_EQ(pack->sectors[1], (CoachingSector{"S2", 333.3f, 666.6f}));
  EXPECT_EQ(pack->reference_lap.sample_rate_hz, 10u);
  EXPECT_EQ(pack->reference_lap.channels,
            (std::vector<std::string>{"distance_m", "speed_kph", "brake_pct", "throttle_pct"}));
  EXPECT_TRUE(pack->reference_lap.samples.is_object());
  EXPECT_GT(pack->reference_lap.samples["distance_m"].size(), 200u);
}

TEST(CoachingPack, ArrayFormReadsTheSameAsObjectForm) {
  auto object = parse_coaching_pack(test_pack_text("test_ring.object.json"));
  auto array = parse_coaching_pack(test_pack_text("test_ring.array.json"));
  ASSERT_TRUE(object) << object.error().chain();
  ASSERT_TRUE(array) << array.error().chain();
  // Comparing the whole packs shows that the two forms carry identical values.
  EXPECT_EQ(*object, *array);
}

TEST(CoachingPack, AppliesDefaultsAndMixesForms) {
  // Array form with six positions: schema, track id, display name, corners, sectors and reference
  // lap. The four-element corner omits its two optional trailing fields, and 4294967295 is the
  // largest u32. The unknown key "extra" is skipped whatever it holds. The three-element reference
  // lap omits samples.
  auto pack = parse_coaching_pack(
      R"( [ "orvanta.coaching_pack.v1", "x", "", [[0, "Zero", 120, 200], {"id": 4294967295, "name": "Max",
      "s_start_m": 1.5, "s_end_m": 2, "extra": [1, {"a": null}]}], [], [61.5, 0, ["distance_m"]] ] )");
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_EQ(pack->corners[0], (CoachingCorner{0, "Zero", 120.0f, 200.0f, 0.0f, 0.0f}));
  EXPECT_EQ(pack->corners[1].id, 4294967295u);
  EXPECT_EQ(pack->corners[1].approach_hint_m, 0.0f);
  EXPECT_TRUE(pack->reference_lap.samples.is_null());

  // An empty corners array is allowed, and absent sectors, display name and samples take their
  // defaults.
  auto bare = parse_coaching_pack(pack_with(""));
  ASSERT_TRUE(bare) << bare.error().chain();
  EXPECT_TRUE(bare->corners.empty());
  EXPECT_TRUE(bare->sectors.empty());
  EXPECT_EQ(bare->track_display_name, "");
  EXPECT_TRUE(bare->reference_lap.samples.is_null());
}

TEST(CoachingPack, ConvertsNumbersToNearestSingle) {
  // 0.1 must become the same float as the 0.1f literal. 16777217 lies halfway between two floats,
  // and round-to-nearest-even picks 16777216.
  auto pack = parse_coaching_pack(pack_with(R"({"id":1,"name":"a","s_start_m":0.1,"s_end_m":16777217})"));
  ASSERT_TRUE(pack) << pack.error().chain();
  EXPECT_EQ(pack->corners[0].s_start_m, 0.1f);
  EXPECT_EQ(pack->corners[0].s_end_m, 16777216.0f);
}

TEST(CoachingPack, IgnoresUnknownKeysEvenRepeatedAndRepeatsInsideSamples) {
  auto pack = parse_coaching_pack(
      R"({"schema":"orvanta.coaching_pack.v1","note":1,"note":{"x":1,"x":2},"track_id":"t","corners":[],
          "reference_lap":{"lap_time_s":1,"sample_rate_hz":1,"channels":[],
                           "samples":{"distance_m":[1],"distance_m":[2,3]}}})");
  ASSERT_TRUE(pack) << pack.error().chain();
  // When a key repeats inside samples, the last value is the one kept.
  EXPECT_EQ(pack->reference_lap.samples["distance_m"], nlohmann::json({2, 3}));
}

// A v2 pack without reference_lap reports the missing field rather than the schema, so field
// checks run before the schema comparison, which is case-sensitive. 1e2 counts as a float even
// though its value is whole.
TEST(CoachingPack, RejectsFaultsWithTheirTexts) {
  const std::string ok_ref = R"("reference_lap":{"lap_time_s":60,"sample_rate_hz":10,"channels":[]})";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "parse error"},
      {pack_with("") + " x", "parse error"},
      {pack_with(R"({"id":-1,"name":"a","s_start_m":0,"s_end_m":1})"),
       "invalid value: integer `-1`, expected u32 at corners[0].id"},
      {pack_with(R"({"id":2.5,"name":"a","s_start_m":0,"s_end_m":1})"),
       "invalid type: floating point `2.5`, expected u32 at corners[0].id"},
      {pack_with(R"({"id":4294967296,"name":"a","s_start_m":0,"s_end_m":1})"),
       "invalid value: integer `4294967296`, expected u32 at corners[0].id"},
      {pack_with(R"({"id":1e2,"name":"a","s_start_m":0,"s_end_m":1})"),
       "invalid type: floating point `100`, expected u32 at corners[0].id"},
      {pack_with(R"({"id":1,"name":"a","s_start_m":"120","s_end_m":1})"),
       "invalid type: string \"120\", expected f32 at corners[0].s_start_m"},
      {pack_with(R"({"id":1,"name":"a","s_start_m":0,"s_end_m":1,"approach_hint_m":null})"),
       "invalid type: null, expected f32 at corners[0].approach_hint_m"},
      {pack_with(R"({"id":1,"name":"a","s_start_m":0})"), "missing field `s_end_m` at corners[0]"},
      {pack_with(R"({"id":1,"id":1,"name":"a","s_start_m":0,"s_end_m":1})"), "duplicate field `id` at corners[0]"},
      {pack_with(R"([1,"a",0])"), "invalid length 3, expected struct CoachingCorner with 6 elements at corners[0]"},
      {pack_with(R"([1,"a",0,1,0,0,0])"),
       "trailing elements: struct CoachingCorner has 6 fields, found 7 at corners[0]"},
      {pack_with(R"(7)"), "invalid type: integer `7`, expected struct CoachingCorner at corners[0]"},
      {pack_with("", R"("sectors":null,)"), "invalid type: null, expected a sequence at sectors"},
      {pack_with("", R"("sectors":[["S1",0]],)"),
       "invalid length 2, expected struct CoachingSector with 3 elements at sectors[0]"},
      {pack_with("", R"("sectors":[{"id":1,"s_start_m":0,"s_end_m":1}],)"),
       "invalid type: integer `1`, expected a string at sectors[0].id"},
      {pack_with("", R"("track_display_name":null,)"), "invalid type: null, expected a string at track_display_name"},
      {R"({"schema":"orvanta.coaching_pack.v1","track_id":"t","corners":null,)" + ok_ref + "}",
       "invalid type: null, expected a sequence at corners"},
      {R"({"schema":"orvanta.coaching_pack.v1","track_id":"t","corners":[]})", "missing field `reference_lap`"},
      {R"({"schema":"orvanta.coaching_pack.v1","schema":"orvanta.coaching_pack.v1","track_id":"t","corners":[],)" +
           ok_ref + "}",
       "duplicate field `schema`"},
      {R"(["orvanta.coaching_pack.v1","t","",[],[]])",
       "invalid length 5, expected struct CoachingPack with 6 elements"},
      {R"("orvanta.coaching_pack.v1")",
       "invalid type: string \"orvanta.coaching_pack.v1\", expected struct CoachingPack"},
      {R"({"schema":"orvanta.coaching_pack.v1","track_id":"t","corners":[],"reference_lap":[1,2]})",
       "invalid length 2, expected struct ReferenceLap with 4 elements at reference_lap"},
      {R"({"schema":"orvanta.coaching_pack.v1","track_id":"t","corners":[],"reference_lap":[1,2,[],null,5]})",
       "trailing elements: struct ReferenceLap has 4 fields, found 5 at reference_lap"},
      {R"({"schema":"orvanta.coaching_pack.v1","track_id":"t","corners":[],"reference_lap":{"lap_time_s":1,"sample_rate_hz":1,"channels":["a",2]}})",
       "invalid type: integer `2`, expected a string at reference_lap.channels[1]"},
      {R"({"schema":"orvanta.coaching_pack.v1","track_id":"t","corners":[],"reference_lap":true})",
       "invalid type: boolean `true`, expected struct ReferenceLap at reference_lap"},
      {R"({"schema":"Orvanta.Coaching_Pack.V1","track_id":"t","corners":[],)" + ok_ref + "}",
       "schema inesperado: Orvanta.Coaching_Pack.V1"},
      {R"({"schema":"orvanta.coaching_pack.v2","track_id":"t","corners":[]})", "missing field `reference_lap`"},
  };
  for (const auto& c : cases) {
    auto pack = parse_coaching_pack(c.text);
    ASSERT_FALSE(pack) << c.text;
    // For malformed JSON only the "parse error" substring is pinned; every other case must match
    // the outer text exactly.
    if (c.error == "parse error") EXPECT_NE(pack.error().outer().find("parse error"), std::string::npos) << c.text;
    else EXPECT_EQ(pack.error().outer(), c.error) << c.text;
  }
}

TEST(CoachingPack, RejectsByteOrderMarkAndDeepNesting) {
  std::string text = test_pack_text("test_ring.object.json");
  EXPECT_TRUE(parse_coaching_pack(text));
  // A leading UTF-8 byte order mark is rejected, while surrounding spaces, tabs, carriage returns
  // and newlines are accepted.
  EXPECT_FALSE(parse_coaching_pack("\xEF\xBB\xBF" + text));
  EXPECT_TRUE(parse_coaching_pack(" \t\r\n" + text + "\n\t "));

  // Builds `depth` opening brackets followed by as many closing ones, which makes an array nested
  // `depth` levels deep.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // An unknown key may hold any value, but not one nested beyond the reader's limit.
  EXPECT_TRUE(parse_coaching_pack(pack_with("", R"("deep":)" + nested(100) + ",")));
  // 100 levels pass and 200 fail, so the reader's limit lies between them; the error text mentions
  // "nesting".
  auto deep = parse_coaching_pack(pack_with("", R"("deep":)" + nested(200) + ","));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().outer().find("nesting"), std::string::npos) << deep.error().outer();
}

}  // namespace
}  // namespace kv::live
