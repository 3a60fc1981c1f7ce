/*
 * Pins the exact bytes of the AMS2 session JSON: shortest float text, string escaping, the full
 * indented layout of a small session and of an empty one, streaming in bounded pieces to a sink
 * that can stop the write, and the capture file names. The expected sample objects are built from
 * the kSampleFields table by sample_text, so field order and the fields a sample leaves out live
 * in one place.
 */
#include <gtest/gtest.h>

#include <limits>

#include "providers/sims/ams2/ams2_session_file.hpp"
#include "providers/sims/ams2/pretty_json_writer.hpp"

using namespace kv::ams2;

TEST(Ams2Json, F32ShortestForm) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {25.0f, "25.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {4309.0f, "4309.0"},
      {1e-7f, "1e-7"},
      {1e-6f, "0.000001"},
      {0.00001234f, "0.00001234"},
      {1.5e13f, "1.5e13"},
      {1e13f, "1e13"},
      {123456789012.0f, "123456790000.0"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
      {1.4e-45f, "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (auto& c : cases) {
    std::string out;
    append_json_f32(out, c.v);
    EXPECT_EQ(out, c.text);
  }
}

TEST(Ams2Json, StringEscapes) {
  std::string out;
  append_json_string(out, "a\"b\\c\n\t\r\b\f\x01\x1f\x7f S\xC3\xA3o");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\r\\b\\f\\u0001\\u001f\x7f S\xC3\xA3o\"");
}

namespace {
std::string document(const Ams2Session& s, const char* captured_at, size_t buffer = 1 << 16) {
  std::string out;
  EXPECT_TRUE(write_ams2_session_document(s, *kv::parse_rfc3339(captured_at), [&](std::string_view piece) {
    // Each piece handed to the sink may overshoot the buffer size by at most 4096 bytes.
    EXPECT_LE(piece.size(), buffer + 4096);  // streamed in pieces, not one string
    out += piece;
    return true;
  }));
  return out;
}

Ams2Session small_session() {
  Ams2Session s;
  s.session_key = "ams2_interlagos_20250309_090500";
  s.car_name = "Formula \"Vee\"";
  s.track_location = "Interlagos";
  s.game_build_number = 1234;
  s.track_length_m = 4309.0f;
  s.session_started_at = "2025-03-09T09:05:00+00:00";
  Ams2Sample a;
  a.t_mono_ms = 0;
  a.sequence = 7;
  a.game_state = 2;
  a.session_state = 5;
  a.race_state = 3;
  a.current_lap = 1;
  a.lap_distance_m = 12.5f;
  a.current_time_s = 1.25f;
  a.speed_mps = 25.0f;
  a.throttle = 1.0f;
  a.steering = -0.125f;
  a.gear = -1;
  a.rpm = 6500.5f;
  a.tyre_temp_lf_c = 80.5f;
  a.tyre_temp_rf_c = 81.0f;
  a.tyre_temp_lr_c = 82.0f;
  a.tyre_temp_rr_c = 83.0f;
  a.g_lat_mps2 = 1.25f;
  a.g_long_mps2 = 2.5f;
  a.local_accel_mps2 = {1.25f, 0.0f, -2.5f};
  a.world_accel_mps2 = {0.1f, 1e-7f, 3.0f};
  a.pos_x = 1.5e13f;
  a.pos_y = -3.0f;
  a.pos_z = 0.5f;
  Ams2Sample b = a;
  b.t_mono_ms = 20;
  b.sequence = 9;
  b.lap_distance_m = 13.0f;
  b.lap_invalidated = true;
  // The NaN speed checks that a missing number inside a sample becomes null, while the reset
  // optionals are left out of b's object.
  b.speed_mps = std::numeric_limits<float>::quiet_NaN();
  b.gear = 2;
  b.rpm.reset();
  b.tyre_temp_lf_c.reset();
  b.tyre_temp_rf_c.reset();
  b.tyre_temp_lr_c.reset();
  b.tyre_temp_rr_c.reset();
  s.samples = {a, b};
  s.lap_markers = {Ams2LapMarker{1, 0, 2, 1, true}};
  return s;
}

// The fields of the two samples in the document, in its order: the key, the first sample's value
// and the second's (nullptr where the second leaves the field out).
const char* kLocalAccel = "[\n        1.25,\n        0.0,\n        -2.5\n      ]";
const char* kWorldAccel = "[\n        0.1,\n        1e-7,\n        3.0\n      ]";
struct SampleField {
  const char* key;
  const char* a;
  const char* b;
};
const SampleField kSampleFields[] = {
    {"t_mono_ms", "0", "20"},
    {"sequence", "7", "9"},
    {"game_state", "2", "2"},
    {"session_state", "5", "5"},
    {"race_state", "3", "3"},
    {"current_lap", "1", "1"},
    {"lap_distance_m", "12.5", "13.0"},
    {"lap_invalidated", "false", "true"},
    {"last_lap_time_s", "0.0", "0.0"},
    {"current_time_s", "1.25", "1.25"},
    {"speed_mps", "25.0", "null"},
    {"brake", "0.0", "0.0"},
    {"throttle", "1.0", "1.0"},
    {"steering", "-0.125", "-0.125"},
    {"gear", "-1", "2"},
    {"rpm", "6500.5", nullptr},
    {"tyre_temp_lf_c", "80.5", nullptr},
    {"tyre_temp_rf_c", "81.0", nullptr},
    {"tyre_temp_lr_c", "82.0", nullptr},
    {"tyre_temp_rr_c", "83.0", nullptr},
    {"g_lat_mps2", "1.25", "1.25"},
    {"g_long_mps2", "2.5", "2.5"},
    {"local_accel_mps2", kLocalAccel, kLocalAccel},
    {"world_accel_mps2", kWorldAccel, kWorldAccel},
    {"pos_x", "1.5e13", "1.5e13"},
    {"pos_y", "-3.0", "-3.0"},
    {"pos_z", "0.5", "0.5"},
};

// One sample's object in the document's samples array, from its column of the table.
std::string sample_text(const char* SampleField::*value) {
  // The object sits at 4 spaces and its keys at 6, to match the writer's two-space indent inside
  // "samples".
  std::string out = "    {";
  const char* separator = "\n";
  for (const auto& field : kSampleFields) {
    // A nullptr in the selected column means the writer omits that key entirely, as it does for
    // empty optionals.
    if (!(field.*value)) continue;
    out += separator + std::string("      \"") + field.key + "\": " + field.*value;
    separator = ",\n";
  }
  return out + "\n    }";
}
}  // namespace

TEST(Ams2SessionDocument, ExactBytesOfASmallSession) {
  std::string expected = std::string(R"({
  "schema": "orvanta.ams2session.v1",
  "shared_memory_version": 14,
  "client_version": "0.1.17",
  "offset_profile": "GLAT03+GEAR03",
  "captured_at": "2025-03-09T09:05:07.123+00:00",
  "session_key": "ams2_interlagos_20250309_090500",
  "manifest": {
    "client_version": "0.1.17",
    "offset_profile": "GLAT03+GEAR03",
    "game_build_number": 1234,
    "car_name": "Formula \"Vee\"",
    "track_location": "Interlagos",
    "track_variation": "",
    "track_length_m": 4309.0,
    "sample_count": 2,
    "lap_count": 1,
    "session_started_at": "2025-03-09T09:05:00+00:00"
  },
  "samples": [
)") + sample_text(&SampleField::a) +
                         ",\n" + sample_text(&SampleField::b) + R"(
  ],
  "lap_markers": [
    {
      "lap_number": 1,
      "start_idx": 0,
      "end_idx": 2,
      "source_lap_number": 1,
      "invalidated": true
    }
  ]
})";
  // The missing track_variation is written as "", and captured_at keeps its .123 milliseconds with
  // an explicit +00:00 offset.
  EXPECT_EQ(document(small_session(), "2025-03-09T09:05:07.123Z"), expected);
}

TEST(Ams2SessionDocument, EmptyListsAndNoStartTime) {
  Ams2Session s;
  s.session_key = "k";
  // With no start time, session_started_at is left out of the manifest; empty arrays are written
  // inline as [].
  EXPECT_EQ(document(s, "2025-03-09T09:05:07Z"), R"({
  "schema": "orvanta.ams2session.v1",
  "shared_memory_version": 14,
  "client_version": "0.1.17",
  "offset_profile": "GLAT03+GEAR03",
  "captured_at": "2025-03-09T09:05:07+00:00",
  "session_key": "k",
  "manifest": {
    "client_version": "0.1.17",
    "offset_profile": "GLAT03+GEAR03",
    "game_build_number": 0,
    "car_name": "",
    "track_location": "",
    "track_variation": "",
    "track_length_m": 0.0,
    "sample_count": 0,
    "lap_count": 0
  },
  "samples": [],
  "lap_markers": []
})");
}

TEST(Ams2SessionDocument, LargeSessionIsStreamedInPieces) {
  Ams2Session s = small_session();
  // 5000 copies of the first sample make a document of over 3 MB, so it has to be split into many
  // pieces.
  s.samples.resize(5000, s.samples[0]);
  size_t pieces = 0, total = 0;
  EXPECT_TRUE(write_ams2_session_document(s, kv::utc_now(), [&](std::string_view piece) {
    ++pieces;
    total += piece.size();
    EXPECT_LT(piece.size(), 80'000u);
    return true;
  }));
  EXPECT_GT(pieces, 10u);
  EXPECT_GT(total, 3'000'000u);
  // A sink that refuses stops the writing.
  size_t calls = 0;
  // The sink returns false on its second call; the writer then returns false and makes no further
  // call.
  EXPECT_FALSE(write_ams2_session_document(s, kv::utc_now(), [&](std::string_view) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2u);
}

TEST(Ams2SessionDocument, FileNames) {
  struct Case {
    const char* track_variation;
    unsigned attempt;
    const char* name;
  } cases[] = {
      {"", 1, "ams2_interlagos__20250309_090507.ams2session.json"},
      {"", 2, "ams2_interlagos__20250309_090507_2.ams2session.json"},
      {"Circuito GP", 1, "ams2_interlagos_circuito_gp_20250309_090507.ams2session.json"},
  };
  // The .900 fraction is cut off, not rounded, so the name shows 090507.
  const auto t = *kv::parse_rfc3339("2025-03-09T09:05:07.900Z");
  for (const auto& c : cases) {
    Ams2Session s;
    s.track_location = "Interlagos";
    s.track_variation = c.track_variation;
    EXPECT_EQ(ams2_session_file_name(s, t, c.attempt), c.name) << c.track_variation << " #" << c.attempt;
  }
}
