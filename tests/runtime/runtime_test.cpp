#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <map>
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
