#include "live/coach/intro.hpp"

#include <gtest/gtest.h>

#include "live_fixtures.hpp"

namespace kv::live {
namespace {

// Feeds distances (at `speed`) and answers the indices of the ticks that greeted.
std::vector<size_t> drive(IntroState& state, std::initializer_list<float> distances, float speed = 60) {
  std::vector<size_t> greeted;
  size_t i = 0;
  for (float d : distances) {
    if (advance_intro(state, test::sample(i * 50, d, speed))) greeted.push_back(i);
    ++i;
  }
  return greeted;
}

TEST(IntroProgress, GreetsOnceAfter12MetresAt20Kph) {
  IntroState s;
  EXPECT_EQ(drive(s, {100, 104, 108, 111.9f, 112.5f, 130, 150}), (std::vector<size_t>{4}));
  EXPECT_TRUE(s.done);
  EXPECT_EQ(s.forward_m, 0.0f);
  EXPECT_TRUE(drive(s, {170, 190, 210, 230}).empty());  // once per run
}

TEST(IntroProgress, WaitsForSpeed) {
  IntroState s;
  EXPECT_TRUE(drive(s, {0, 5, 10, 15, 20, 25}, 15).empty());
  EXPECT_EQ(s.forward_m, 25.0f);
  EXPECT_EQ(drive(s, {26}, 20), (std::vector<size_t>{0}));
}

TEST(IntroProgress, StepsRollBacksAndLapRestarts) {
  IntroState s;
  drive(s, {10, 10.375f, 10.75f, 11.125f, 11.5f});  // steps of 0.375 m never count
  EXPECT_EQ(s.forward_m, 0.0f);
  drive(s, {21.5f});         // +10
  drive(s, {20.5f, 19.5f});  // rolling back 1 m per tick leaves it
  EXPECT_EQ(s.forward_m, 10.0f);
  drive(s, {16.5f});  // back 3 m: reset
  EXPECT_EQ(s.forward_m, 0.0f);
  drive(s, {26.5f});
  EXPECT_EQ(s.forward_m, 10.0f);
  EXPECT_TRUE(drive(s, {1.0f}).empty());  // crossing the line (back more than 80 m) resets
  EXPECT_EQ(s.forward_m, 0.0f);
  EXPECT_FALSE(s.done);
}

TEST(IntroProgress, UsesLapDistanceWhenDistanceIsZero) {
  IntroState s;
  auto a = test::sample(0, 0, 50);
  a.lap_distance_m = 500;
  advance_intro(s, a);
  EXPECT_EQ(s.last_distance_m, 500.0f);
}

}  // namespace
}  // namespace kv::live
