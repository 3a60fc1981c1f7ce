/*
 * Tests kv::rt::Interval on a two-thread runtime through block_on. Ticks keep a fixed schedule
 * counted from the interval's creation, and the first tick comes at once. Deadlines missed while
 * the coroutine is busy are delivered back to back. A tick that loses a race is cancelled without
 * using up its deadline. The timing bounds are loose, to allow for scheduling delay.
 */
#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "runtime/interval.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

TEST(Interval, FixedScheduleFirstTickAtOnceAndLateTicksBackToBack) {
  kv::rt::Runtime rt(2);
  auto elapsed = kv::rt::block_on(rt, []() -> kv::rt::Task<std::vector<long>> {
    kv::rt::Interval interval(co_await asio::this_coro::executor, 100ms);
    std::vector<long> at;
    auto start = steady_clock::now();
    // Milliseconds since the interval was created, taken right after each tick returns.
    auto since = [&] { return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count()); };
    co_await interval.tick();
    at.push_back(since());
    co_await kv::rt::sleep_for(250ms);  // two deadlines (100, 200) pass meanwhile
    // Deadlines run 0, 100, 200, 300 ms. Waking at about 250 ms, the ticks for 100 and 200 are
    // already due and return at once, and the 300 ms tick then waits about 50 ms.
    co_await interval.tick();
    at.push_back(since());
    co_await interval.tick();
    at.push_back(since());
    co_await interval.tick();  // 300: on schedule again
    at.push_back(since());
    co_return at;
  }());
  ASSERT_EQ(elapsed.size(), 4u);
  EXPECT_LT(elapsed[0], 50);
  EXPECT_LT(elapsed[2] - elapsed[1], 80);  // the late ticks come one after another, not a period apart
  // The fourth tick must keep the original 300 ms slot instead of being reset a full period after
  // the late ones.
  EXPECT_GE(elapsed[3], 290);
}

TEST(Interval, ACancelledWaitKeepsItsDeadline) {
  kv::rt::Runtime rt(2);
  auto got = kv::rt::block_on(rt, []() -> kv::rt::Task<std::pair<size_t, long>> {
    kv::rt::Interval interval(co_await asio::this_coro::executor, 200ms);
    co_await interval.tick();
    auto start = steady_clock::now();
    // A wake wins over the tick: the tick is cancelled, not consumed.
    auto which = co_await (interval.tick() || kv::rt::sleep_for(20ms));
    co_await interval.tick();
    // Measured from just after the first tick, the next tick still lands near the original 200 ms
    // deadline, so the cancelled wait neither used up the tick nor restarted the period.
    co_return std::pair{which.index(), static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count())};
  }());
  EXPECT_EQ(got.first, 1u);
  EXPECT_GE(got.second, 180);
  EXPECT_LT(got.second, 350);
}
