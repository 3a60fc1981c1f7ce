#pragma once
// Driving the program's AMS2 capture through the game's shared-memory object (a private name per
// test), and reading the session files it writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "shm_writer.hpp"
#include "temp_home.hpp"

namespace kv::test {

using namespace std::chrono_literals;

// One pass of a lap at Interlagos GP, as the game publishes it.
inline Ams2Block on_track(uint32_t lap, float distance_m) {
  Ams2Block b;
  b.game_state(2).build_version(1234).car_name("Formula Vee").track_location("Interlagos").track_variation("GP");
  b.track_length(4309.0f).current_lap(lap).lap_distance(distance_m).speed(40.0f).throttle(0.8f).gear(3);
  return b;
}

// Drives the car round the first lap and into the second through the object; the program samples
// whatever stands in it every 20 ms.
inline void drive_a_lap(ShmWriter& game) {
  for (int i = 0; i < 40; ++i) {
    game.write(on_track(1, 100.0f * static_cast<float>(i)));
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 10; ++i) {
    game.write(on_track(2, 10.0f * static_cast<float>(i)));
    std::this_thread::sleep_for(20ms);
  }
}

inline std::vector<std::filesystem::path> session_files(const TempHome& home) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(home.app_data() / "ams2_captures", ec), end; !ec && it != end;
       it.increment(ec))
    out.push_back(it->path());
  return out;
}

// A whole session document as the capture writes it: its counts agree with its arrays and the
// lap markers cover every sample, one lap after the other.
inline void expect_complete_session(const std::filesystem::path& file) {
  auto doc = nlohmann::json::parse(read_file(file), nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << "not a whole JSON document: " << file;
  EXPECT_EQ(doc["schema"], "orvanta.ams2session.v1");
  EXPECT_TRUE(doc["session_key"].get<std::string>().starts_with("ams2_interlagos_gp_"));
  EXPECT_EQ(doc["manifest"]["track_location"], "Interlagos");
  EXPECT_EQ(doc["manifest"]["car_name"], "Formula Vee");
  const auto& samples = doc["samples"];
  const auto& markers = doc["lap_markers"];
  ASSERT_GT(samples.size(), 0u);
  EXPECT_EQ(doc["manifest"]["sample_count"], samples.size());
  EXPECT_EQ(doc["manifest"]["lap_count"], markers.size());
  ASSERT_GT(markers.size(), 0u);
  uint64_t next = 0;
  for (const auto& m : markers) {
    EXPECT_EQ(m["start_idx"].get<uint64_t>(), next);
    next = m["end_idx"].get<uint64_t>();
  }
  EXPECT_EQ(next, samples.size()) << "the last lap is not closed at the last sample";
}

}  // namespace kv::test
