/*
 * Checks parse_ams2_block against hand-built blocks. Ams2Block writes values at byte offsets,
 * bytes() hands that span to the parser, and each test compares the resulting Ams2Snapshot or
 * error. Rejected blocks are checked on both the error value and its displayed text. Accepted
 * blocks go through parse_ok. The fixed-text rule is checked through read_fixed_string directly
 * and again through the parsed track name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "providers/sims/ams2/ams2_reader.hpp"
#include "shm_writer.hpp"

using namespace kv::ams2;
using kv::test::Ams2Block;

namespace {
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// On failure it returns a default snapshot, so the later expectations still run and report wrong
// values instead of stopping on an empty result.
Ams2Snapshot parse_ok(const Ams2Block& b) {
  auto r = parse_ams2_block(b.bytes());
  EXPECT_TRUE(r.has_value()) << display_ams2_sm_error(r.error());
  return r ? r.value() : Ams2Snapshot{};
}
}  // namespace

TEST(Ams2Parse, RejectsBadBlocks) {
  // A length of 19456 passes the size check, since the version cases fail on the version instead,
  // while 19455 fails. A viewed participant of 64 is reported as too small a buffer, not as a bad
  // index.
  struct Case {
    const char* what;
    Ams2Block block;
    size_t length;
    Ams2SmError error;
    const char* text;
  } cases[] = {
      {"version 13", Ams2Block().version(13), 19456, Ams2SmError::unexpected_version(13),
       "versão shared memory inesperada: 13"},
      {"version 15", Ams2Block().version(15), 19456, Ams2SmError::unexpected_version(15),
       "versão shared memory inesperada: 15"},
      {"viewed participant 64", Ams2Block().viewed_participant(64), 19456, Ams2SmError::buffer_too_small(),
       "buffer AMS2 demasiado pequeno"},
      {"short block", Ams2Block(), 19455, Ams2SmError::buffer_too_small(), "buffer AMS2 demasiado pequeno"},
  };
  for (auto& c : cases) {
    // first(length) cuts the built block, so only the short case loses its last byte.
    auto r = parse_ams2_block(c.block.bytes().first(c.length));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(display_ams2_sm_error(r.error()), c.text) << c.what;
  }
  EXPECT_EQ(display_ams2_sm_error(Ams2SmError::not_available()),
            "AMS2 shared memory indisponível (jogo fechado ou SM desactivado?)");
}

// Every field from its own offset; the neighbours that the layout keeps beside the read values
// hold decoys, so a value read one slot off shows.
TEST(Ams2Parse, ReadsEveryFieldFromItsOffset) {
  Ams2Block b;
  b.build_version(1234).game_state(2).session_state(5).race_state(3).viewed_participant(1);
  // Participant entries are 100 bytes apart: participant 0 starts at 28, 1 at 128 and 63 at 6328.
  const size_t p = 128;  // participant 1
  b.f32(p + 68, 1.5f).f32(p + 72, -2.5f).f32(p + 76, 3.25f).f32(p + 80, 812.5f);
  b.u32(p + 92, 7).u32(p + 96, 2);  // lap 7, sector 2
  // If the parser ignored viewed_participant and read entry 0, this 999 would show up as the lap
  // distance.
  b.f32(28 + 80, 999.0f);           // participant 0 is not the viewed one
  b.f32(6428, 0.75f).f32(6432, 0.25f).f32(6436, -0.5f);
  b.text(6444, "Formula Vee").text(6576, "Interlagos").text(6640, "GP");
  b.f32(6704, 4309.0f).u8(6712, 1).f32(6720, 95.125f).f32(6724, 33.5f);
  b.f32(6844, 110.0f).f32(6848, 41.5f).f32(6852, 7200.0f);  // fuel capacity, speed, rpm
  b.i32(6876, 4).i32(6880, 6);
  b.f32(6956, 1.25f).f32(6960, 9.5f).f32(6964, 2.5f);
  b.f32(6968, -1.0f).f32(6972, -2.0f).f32(6976, -3.0f);
  b.u32(6980, 11);  // not the sequence number
  b.f32(7068, 150.0f).f32(7072, 80.0f).f32(7076, 81.0f).f32(7080, 82.0f).f32(7084, 83.0f);
  b.u32(7320, 4242);

  Ams2Snapshot s = parse_ok(b);
  EXPECT_EQ(s.build_version, 1234u);
  EXPECT_EQ(s.game_state, 2u);
  EXPECT_EQ(s.session_state, 5u);
  EXPECT_EQ(s.race_state, 3u);
  EXPECT_EQ(s.viewed_participant, 1u);
  EXPECT_EQ(s.pos_x, 1.5f);
  EXPECT_EQ(s.pos_y, -2.5f);
  EXPECT_EQ(s.pos_z, 3.25f);
  EXPECT_EQ(s.lap_distance_m, 812.5f);
  EXPECT_EQ(s.current_lap, 7u);
  EXPECT_EQ(s.throttle, 0.75f);
  EXPECT_EQ(s.brake, 0.25f);
  EXPECT_EQ(s.steering, -0.5f);
  EXPECT_EQ(s.car_name, "Formula Vee");
  EXPECT_EQ(s.track_location, "Interlagos");
  EXPECT_EQ(s.track_variation, "GP");
  EXPECT_EQ(s.track_length_m, 4309.0f);
  EXPECT_TRUE(s.lap_invalidated);
  EXPECT_EQ(s.last_lap_time_s, 95.125f);
  EXPECT_EQ(s.current_time_s, 33.5f);
  EXPECT_EQ(s.speed_mps, 41.5f);
  EXPECT_EQ(s.rpm, 7200.0f);
  EXPECT_EQ(s.gear, 4);
  EXPECT_EQ(s.local_accel_mps2, (std::array<float, 3>{1.25f, 9.5f, 2.5f}));
  // g_lat is the first local acceleration value and g_long the negated third one, so the 2.5 at
  // 6964 reads back as -2.5.
  EXPECT_EQ(s.g_lat_mps2, 1.25f);
  EXPECT_EQ(s.g_long_mps2, -2.5f);
  EXPECT_EQ(s.world_accel_mps2, (std::array<float, 3>{-1.0f, -2.0f, -3.0f}));
  EXPECT_EQ(s.sequence, 4242u);
  EXPECT_EQ(s.tyre_temp_lf_c, 80.0f);
  EXPECT_EQ(s.tyre_temp_rf_c, 81.0f);
  EXPECT_EQ(s.tyre_temp_lr_c, 82.0f);
  EXPECT_EQ(s.tyre_temp_rr_c, 83.0f);
}

TEST(Ams2Parse, LastParticipantEntryIsRead) {
  Ams2Block b;
  b.viewed_participant(63);
  // 63 parses here, while 64 is rejected in RejectsBadBlocks.
  EXPECT_EQ(b.participant_offset(), 6328u);
  b.f32(6328 + 80, 55.0f).u32(6328 + 92, 3).f32(6328 + 68, 9.0f);
  Ams2Snapshot s = parse_ok(b);
  EXPECT_EQ(s.viewed_participant, 63u);
  EXPECT_EQ(s.lap_distance_m, 55.0f);
  EXPECT_EQ(s.current_lap, 3u);
  EXPECT_EQ(s.pos_x, 9.0f);
  // The invalidation flag at 6712 lies outside the participant entry, so it keeps its zero default
  // here.
  EXPECT_FALSE(s.lap_invalidated);
}

TEST(Ams2Parse, GearRule) {
  struct Case {
    int32_t at6872, at6876, at6880, gear;
  } cases[] = {
      {0, 3, 6, 3},                    // step 1
      {0, -1, 6, -1},                  // step 1, reverse
      {0, 10, 10, 10},                 // step 1, the top of both ranges
      {0, 3, 4, 3},    {2, 6, 0, 2},   // step 1 fails on the count, step 2 takes 2 with the count 6
      {-1, 5, 11, -1},                 // step 2, reverse
      {20, 15, 6, 15},                 // both candidates out of range: the raw middle value
      {3, -2, 3, -2},  {11, 3, 3, 3},  // count 3 fails step 1; gear 11 fails step 2; raw 3
  };
  // Each case fills three neighbouring ints. The case comments name which step decides. When
  // neither step yields a gear in range, the value at 6876 comes back unchanged.
  for (auto& c : cases) {
    Ams2Block b;
    b.i32(6872, c.at6872).i32(6876, c.at6876).i32(6880, c.at6880);
    EXPECT_EQ(parse_ok(b).gear, c.gear) << c.at6872 << " " << c.at6876 << " " << c.at6880;
  }
}

TEST(Ams2Parse, RpmRule) {
  struct Case {
    float in, out;
  } cases[] = {{20000.0f, 20000.0f}, {0.0f, 0.0f}, {6500.5f, 6500.5f}, {20000.5f, 0.0f},
               {-1.0f, 0.0f},        {kNaN, 0.0f}, {kInf, 0.0f},       {-kInf, 0.0f}};
  // Values from 0 up to and including 20000 pass. Anything above, negative or not finite becomes
  // 0.
  for (auto& c : cases) EXPECT_EQ(parse_ok(Ams2Block().rpm(c.in)).rpm, c.out) << c.in;
}

TEST(Ams2Parse, TyreTemperatureRule) {
  struct Case {
    float in;
    bool present;
  } cases[] = {{20.0f, true},    {200.0f, true}, {95.5f, true}, {19.99f, false},
               {200.01f, false}, {kNaN, false},  {kInf, false}, {0.0f, false}};
  for (auto& c : cases) {
    // All four corners get the same value, so each must be present exactly when it lies within 20
    // to 200 inclusive.
    Ams2Snapshot s = parse_ok(Ams2Block().tyre_temps(c.in, c.in, c.in, c.in));
    for (const auto& t : {s.tyre_temp_lf_c, s.tyre_temp_rf_c, s.tyre_temp_lr_c, s.tyre_temp_rr_c}) {
      EXPECT_EQ(t.has_value(), c.present) << c.in;
      if (c.present && t) {
        EXPECT_EQ(*t, c.in);
      }
    }
  }
}

TEST(Ams2Parse, OtherValuesPassUnchecked) {
  // Unlike rpm and tyre temperatures, these fields keep NaN and infinities. g_long follows the
  // third local acceleration value into NaN.
  Ams2Snapshot s = parse_ok(Ams2Block().speed(kNaN).lap_distance(kInf).throttle(-kInf).local_accel(0, 0, kNaN));
  EXPECT_TRUE(std::isnan(s.speed_mps));
  EXPECT_EQ(s.lap_distance_m, kInf);
  EXPECT_EQ(s.throttle, -kInf);
  EXPECT_TRUE(std::isnan(s.g_long_mps2));
}

TEST(Ams2Parse, FixedTextRule) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string(64, 'x'), std::string(64, 'x')},  // no NUL: all 64 bytes
      {std::string("\0Monza", 6), ""},               // starts with NUL
      {"   Brands Hatch  ", "Brands Hatch"},         // trimmed, NULs behind
      {"\t\xC2\xA0Spa\xE2\x80\x83", "Spa"},          // Unicode white space
      {"Aut\xF3"
       "dromo",
       "Aut\xEF\xBF\xBD"
       "dromo"},  // invalid UTF-8 -> U+FFFD
      {"S\xC3\xA3o Paulo", "S\xC3\xA3o Paulo"},
      {std::string("Kyalami\0junk", 12), "Kyalami"},  // ends at the first NUL
  };
  // Each case writes raw bytes at the track location's offset. The field ends at its first NUL or
  // after all 64 bytes, is trimmed of Unicode white space, and has invalid UTF-8 replaced by
  // U+FFFD.
  for (auto& c : cases) {
    Ams2Block b;
    b.text(6576, c.bytes);
    EXPECT_EQ(read_fixed_string(b.bytes(), 6576), c.text) << c.bytes;
    EXPECT_EQ(parse_ok(b).track_location, c.text) << c.bytes;
  }
}
