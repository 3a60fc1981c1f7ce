#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "runtime/runtime.hpp"

namespace {

// How many threads of this process carry each name (as /proc shows them).
std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    ++names[name];
  }
  return names;
}

std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace

TEST(Runtime, WorkersAndBlockingPoolCarryTheirNamesAndBlockingWorkComesBackToAWorker) {
  kv::rt::Runtime rt(3, 5);
  auto names = thread_names();
  EXPECT_EQ(names["runtime"], 3);
  EXPECT_EQ(names["blocking"], 5);
  auto [blocking,
        resumed] = kv::rt::block_on(rt, [](kv::rt::Runtime& rt) -> kv::rt::Task<std::pair<std::string, std::string>> {
    std::string ran_on = co_await kv::rt::run_blocking(rt, [] { return this_thread_name(); });
    co_return std::pair{ran_on, this_thread_name()};
  }(rt));
  EXPECT_EQ(blocking, "blocking");
  EXPECT_EQ(resumed, "runtime");
}

// A task's end is handed on where the task ends: block_on answers a task that ends without ever
// waiting and one that ends after a wait, and a failure still ends the process either way.
TEST(Runtime, ATaskEndsTheSameWhetherItWaitedOrNot) {
  kv::rt::Runtime rt(2, 4);
  EXPECT_EQ(kv::rt::block_on(rt, []() -> kv::rt::Task<int> { co_return 1; }()), 1);
  EXPECT_EQ(kv::rt::block_on(rt,
                             [](kv::rt::Runtime& rt) -> kv::rt::Task<int> {
                               co_return co_await kv::rt::run_blocking(rt, [] { return 2; });
                             }(rt)),
            2);
  EXPECT_THROW(kv::rt::block_on(rt,
                                []() -> kv::rt::Task<void> {
                                  throw std::runtime_error("failed");
                                  co_return;
                                }()),
               std::runtime_error);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool waits : {false, true}) {
    SCOPED_TRACE(waits ? "after a wait" : "without a wait");
    EXPECT_EXIT(
        {
          kv::rt::Runtime dying(2, 4);
          dying.spawn([](kv::rt::Runtime& rt, bool waits) -> kv::rt::Task<void> {
            if (waits) co_await kv::rt::run_blocking(rt, [] {});
            throw std::runtime_error("failed");
          }(dying, waits));
          for (;;) pause();
        },
        testing::ExitedWithCode(101), "");
  }
}
