#include "live/buffer.hpp"

#include <gtest/gtest.h>

#include "live_fixtures.hpp"

namespace kv::live {
namespace {

using test::sample;

TEST(SampleBuffer, KeepsSamplesAtLeast50MsApart) {
  SampleBuffer buffer;
  EXPECT_EQ(buffer.max_samples(), 4000u);
  EXPECT_FALSE(buffer.last_push_ms());
  EXPECT_TRUE(buffer.push(sample(1000, 0)));
  EXPECT_FALSE(buffer.push(sample(1049, 1)));  // 49 ms later: dropped
  EXPECT_FALSE(buffer.push(sample(900, 1)));   // earlier clock reading counts as 0 ms
  EXPECT_TRUE(buffer.push(sample(1050, 2)));
  ASSERT_EQ(buffer.size(), 2u);
  EXPECT_EQ(buffer.samples()[1].distance_m, 2.0f);
  EXPECT_EQ(buffer.last_push_ms(), 1050u);

  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_FALSE(buffer.last_push_ms());
  EXPECT_TRUE(buffer.push(sample(1051, 3)));  // after a clear any time is kept
}

TEST(SampleBuffer, DropsTheOldestWhenFull) {
  SampleBuffer buffer;
  for (uint64_t i = 0; i < 4000; ++i) ASSERT_TRUE(buffer.push(sample(i * 50, static_cast<float>(i))));
  EXPECT_EQ(buffer.size(), 4000u);
  // Well past several compactions of the storage, the window keeps sliding in order.
  for (uint64_t i = 4000; i < 13001; ++i) ASSERT_TRUE(buffer.push(sample(i * 50, static_cast<float>(i))));
  ASSERT_EQ(buffer.size(), 4000u);
  auto s = buffer.samples();
  for (size_t k = 0; k < s.size(); ++k) ASSERT_EQ(s[k].t_ms, (9001 + k) * 50) << k;
}

TEST(SampleBuffer, SmallLimitSlidesToo) {
  SampleBuffer buffer(3);
  for (uint64_t i = 0; i < 10; ++i) buffer.push(sample(i * 100, static_cast<float>(i)));
  ASSERT_EQ(buffer.size(), 3u);
  EXPECT_EQ(buffer.samples()[0].distance_m, 7.0f);
  EXPECT_EQ(buffer.samples()[2].distance_m, 9.0f);
}

}  // namespace
}  // namespace kv::live
