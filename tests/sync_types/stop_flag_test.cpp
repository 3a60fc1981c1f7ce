#include <gtest/gtest.h>

#include "sync_types/stop_flag.hpp"

using namespace kv;

// A provider waiting for something else is woken by the stop: once, at the store of true (or at
// once when it is already set), and never after its subscription has gone.
TEST(StopSignal, WakesItsSubscribersOnceWhenSet) {
  StopFlag flag = make_stop_flag();
  int first = 0, second = 0, late = 0;
  auto a = flag->on_stop([&] { ++first; });
  auto b = flag->on_stop([&] { ++second; });
  flag->store(false);
  EXPECT_EQ(first + second, 0);
  b.reset();
  flag->store(true);
  flag->store(true);
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  auto c = flag->on_stop([&] { ++late; });
  EXPECT_EQ(late, 1);
}
