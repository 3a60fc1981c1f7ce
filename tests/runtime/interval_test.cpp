#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "runtime/interval.hpp"

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// The schedule is checked by its deadlines and by lower bounds of the time that passed, never by
// how soon a busy machine runs the waiting task.
TEST(Interval, FixedScheduleFirstTickAtOnceAndLateTicksBackToBack) {
  using kv::rt::BootClock;
  kv::rt::Runtime rt(2);
  struct Seen {
    bool first_due_at_once = false, late_due_at_once = false;
    BootClock::duration first_to_second{}, after_late{}, last_at{};
  };
  auto seen = kv::rt::block_on(rt, []() -> kv::rt::Task<Seen> {
    Seen s;
    kv::rt::Interval interval(co_await asio::this_coro::executor, 100ms);
    const auto start = interval.next_deadline();
    s.first_due_at_once = start <= BootClock::now();
    co_await interval.tick();
    s.first_to_second = interval.next_deadline() - start;
    co_await kv::rt::sleep_for(250ms);  // two deadlines (100, 200) pass meanwhile
    s.late_due_at_once = interval.next_deadline() <= BootClock::now();
    co_await interval.tick();
    co_await interval.tick();
    s.after_late = interval.next_deadline() - start;  // 300: on schedule again, not 250 + a period
    co_await interval.tick();
    s.last_at = BootClock::now() - start;
    co_return s;
  }());
  EXPECT_TRUE(seen.first_due_at_once);
  EXPECT_EQ(seen.first_to_second, 100ms);
  EXPECT_TRUE(seen.late_due_at_once);  // the late ticks come one after another, not a period apart
  EXPECT_EQ(seen.after_late, 300ms);
  EXPECT_GE(seen.last_at, 300ms);
}

TEST(Interval, ACancelledWaitKeepsItsDeadline) {
  using kv::rt::BootClock;
  kv::rt::Runtime rt(2);
  struct Seen {
    bool tick_before_its_deadline = false;
    bool deadline_kept = false;
    BootClock::duration waited{};
  };
  auto got = kv::rt::block_on(rt, []() -> kv::rt::Task<Seen> {
    Seen s;
    kv::rt::Interval interval(co_await asio::this_coro::executor, 200ms);
    co_await interval.tick();
    // A wake wins over the tick: the tick is cancelled, not consumed. The tick can come first only
    // when this task was held past its deadline (a busy machine); then the next deadline is tried.
    for (;;) {
      const auto deadline = interval.next_deadline();
      auto which = co_await (interval.tick() || kv::rt::sleep_for(20ms));
      if (which.index() == 0) {
        s.tick_before_its_deadline = s.tick_before_its_deadline || BootClock::now() < deadline;
        continue;
      }
      s.deadline_kept = interval.next_deadline() == deadline;
      co_await interval.tick();
      s.waited = BootClock::now() - (deadline - 200ms);
      co_return s;
    }
  }());
  EXPECT_FALSE(got.tick_before_its_deadline);
  EXPECT_TRUE(got.deadline_kept);
  EXPECT_GE(got.waited, 200ms);
}

// The kernel waits for the deadline: a wait longer than a second ends at its deadline, not before;
// a deadline in the past is due at once; a wait ends when it is cancelled, by the operation's
// cancellation (a provider's stop) or by cancel().
TEST(BootTimer, EndsAtItsDeadlineAndNotBeforeUnlessCancelled) {
  using kv::rt::BootClock;
  // One thread: the posted cancel runs only once the wait has begun.
  asio::io_context io;
  struct Seen {
    bool ended_at_deadline = false, past_due_at_once = false;
    size_t which = 0;
    bool cancel_aborted = false;
  };
  auto done = asio::co_spawn(
      io,
      []() -> kv::rt::Task<Seen> {
        Seen s;
        auto ex = co_await asio::this_coro::executor;
        kv::rt::BootTimer timer(ex);
        const auto deadline = BootClock::now() + 1300ms;
        timer.expires_at(deadline);
        co_await timer.wait();
        s.ended_at_deadline = BootClock::now() >= deadline;

        timer.expires_at(BootClock::now() - 1h);
        co_await timer.wait();
        s.past_due_at_once = true;

        timer.expires_at(BootClock::now() + 1h);
        auto which = co_await (timer.wait() || kv::rt::sleep_for(20ms));
        s.which = which.index();

        timer.expires_at(BootClock::now() + 1h);
        asio::post(ex, [&timer] { timer.cancel(); });
        try {
          co_await timer.wait();
        } catch (const asio::system_error& e) {
          s.cancel_aborted = e.code() == asio::error::operation_aborted;
        }
        co_return s;
      }(),
      asio::use_future);
  io.run();
  Seen seen = done.get();
  EXPECT_TRUE(seen.ended_at_deadline);
  EXPECT_TRUE(seen.past_due_at_once);
  EXPECT_EQ(seen.which, 1u);
  EXPECT_TRUE(seen.cancel_aborted);
}
