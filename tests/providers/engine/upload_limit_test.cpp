// The time limit that the uploads of one worker share: one timer for all of them, whatever order
// their limits come in.
#include <gtest/gtest.h>

#include <stdexcept>

#include "patience.hpp"
#include "providers/engine/upload_limit.hpp"

using namespace kv;
using namespace std::chrono_literals;

namespace {

rt::Task<int> quick(int value) { co_return value; }

rt::Task<int> failing() {
  throw std::runtime_error("the upload's own failure");
  co_return 0;
}

// Waits far longer than any limit below; tells how its wait ended.
rt::Task<int> slow(bool& cancelled) {
  asio::steady_timer wait(co_await asio::this_coro::executor, test::kPatience);
  auto [ec] = co_await wait.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  cancelled = ec == asio::error::operation_aborted;
  co_return 1;
}

}  // namespace

TEST(UploadLimit, EachUploadIsCancelledAtItsOwnLimitWhateverTheTimerWaitsFor) {
  rt::Runtime runtime{2, 1};
  rt::block_on(runtime, []() -> rt::Task<void> {
    UploadLimit limit(co_await asio::this_coro::executor);
    // In time: its value; the timer is left waiting for the hour.
    EXPECT_EQ(co_await limit.run(quick(7), 1h), std::optional<int>(7));
    // A limit sooner than the one the timer waits for.
    bool cancelled = false;
    EXPECT_EQ(co_await limit.run(slow(cancelled), 200ms), std::nullopt);
    EXPECT_TRUE(cancelled) << "the upload's wait went on past its limit";
    // The timer set for an upload that ended in time comes first: it waits on for the next limit.
    EXPECT_EQ(co_await limit.run(quick(8), 100ms), std::optional<int>(8));
    cancelled = false;
    EXPECT_EQ(co_await limit.run(slow(cancelled), 400ms), std::nullopt);
    EXPECT_TRUE(cancelled) << "the upload's wait went on past its limit";
    // A failure of the upload itself reaches its caller.
    EXPECT_THROW((void)co_await limit.run(failing(), 1h), std::runtime_error);
    EXPECT_EQ(co_await limit.run(quick(9), 1h), std::optional<int>(9));
  }());
}
