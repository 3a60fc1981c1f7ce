/*
 * Exercises acquire_or_hand_over, which makes a launch either the primary instance or has it hand
 * its launch over to the one already running. An in-process primary from become_primary pushes
 * each handed-over InstanceLaunch into a Received queue, while probe child processes act as the
 * later launches and report their role on their first output line. Further cases cover a socket
 * left behind by a killed primary, a lock held by a process with no socket, and the checks on the
 * fallback folder used when XDG_RUNTIME_DIR is unset.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>

#include "child_process.hpp"
#include "temp_home.hpp"

namespace kv::shell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;

// Launches handed to an in-process primary, in arrival order.
class Received {
 public:
  void push(InstanceLaunch l) {
    std::lock_guard lock(m_);
    q_.push_back(std::move(l));
    cv_.notify_all();
  }
  std::optional<InstanceLaunch> next(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(m_);
    // Waits until a launch is queued or the timeout passes; nullopt tells the test that no
    // hand-over arrived.
    if (!cv_.wait_for(lock, timeout, [&] { return !q_.empty(); })) return std::nullopt;
    auto l = q_.front();
    q_.pop_front();
    return l;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<InstanceLaunch> q_;
};

std::unique_ptr<PrimaryInstance> become_primary(Received& received) {
  // Alternative 0 is the primary; an error is reported with its whole chain and, like the other
  // alternative, ends in nullptr.
  auto role = acquire_or_hand_over({}, {{}, "/"});
  if (!role) ADD_FAILURE() << role.error().chain();
  if (!role || role->index() != 0) return nullptr;
  auto primary = std::move(std::get<0>(*role));
  // The callback holds received by reference, so received must outlive primary; each test declares
  // it first so that it is destroyed last.
  primary->listen([&received](InstanceLaunch l) { received.push(std::move(l)); });
  return primary;
}

struct BusCase {
  const char* name;
  bool with_bus;
};

class HandOver : public ::testing::TestWithParam<BusCase> {};

TEST_P(HandOver, SecondLaunchHandsItsArgumentsToTheFirstAndEndsWithZero) {
  test::TempHome home;
  Received received;
  auto primary = become_primary(received);
  ASSERT_TRUE(primary);

  ChildProcess::Options opts{home.home(), {}};
  if (GetParam().with_bus) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under on-test-bus.sh";
  } else {
    // With no bus address the hand-over must still succeed, which shows it does not rest on D-Bus.
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  }
  ChildProcess second(KV_INSTANCE_PROBE, {"--minimized", "two words"}, opts);
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.wait(), 0);

  auto got = received.next();
  ASSERT_TRUE(got);
  // The launch must carry the child's arguments unchanged, the one with a space included, together
  // with the home directory.
  EXPECT_EQ(*got, (InstanceLaunch{{"--minimized", "two words"}, home.home().string()}));
}

INSTANTIATE_TEST_SUITE_P(Bus, HandOver,
                         ::testing::Values(BusCase{"with_session_bus", true}, BusCase{"without_session_bus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SingleInstance, StaleSocketOfAKilledInstanceIsReplacedByTheNextPrimary) {
  test::TempHome home;
  {
    ChildProcess first(KV_INSTANCE_PROBE, {});
    ASSERT_EQ(first.read_line(), "primary");
    first.kill(SIGKILL);
    // SIGKILL gives the process no chance to clean up; wait reports it as 128 + 9 = 137.
    ASSERT_EQ(first.wait(), 128 + SIGKILL);
  }
  // The killed primary's socket file is still there, so the next primary has to replace it rather
  // than fail.
  ASSERT_TRUE(fs::exists(home.runtime_dir() / "io.orvanta.client-sim.sock"));

  Received received;
  auto primary = become_primary(received);
  ASSERT_TRUE(primary);
  ChildProcess third(KV_INSTANCE_PROBE, {"again"});
  EXPECT_EQ(third.read_line(), "handed-over");
  EXPECT_EQ(third.wait(), 0);
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"again"});
}

TEST(SingleInstance, NeverBecomesPrimaryWhileTheLockIsHeld) {
  test::TempHome home;
  // A holder of the lock that has no socket (yet): the launch must not take over.
  int fd = ::open((home.runtime_dir() / "io.orvanta.client-sim.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file description, so this lock blocks acquire_or_hand_over's
  // own lock even within the same process.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  SingleInstanceOptions opts;
  // A short hand-over window keeps the failing attempt from waiting long for a socket that never
  // appears.
  opts.hand_over_window = 150ms;
  auto role = acquire_or_hand_over(opts, {{}, "/"});
  EXPECT_FALSE(role);
  // Failing to hand over must not make it take over: no socket is created while the lock is held.
  EXPECT_FALSE(fs::exists(home.runtime_dir() / "io.orvanta.client-sim.sock"));

  ::close(fd);  // the holder is gone: now the launch is the primary
  role = acquire_or_hand_over(opts, {{}, "/"});
  ASSERT_TRUE(role);
  EXPECT_EQ(role->index(), 0u);
}

struct FallbackCase {
  const char* name;
  // Prepares what already stands at the fallback path; answers whether it must be accepted.
  bool (*prepare)(const fs::path& root, const fs::path& dir);
};

class FallbackFolder : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackFolder, IsUsedOnlyWhenItIsAPrivateFolderOfOurs) {
  test::TempHome home;
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::path root = home.root() / "tmp";
  fs::create_directories(root);
  fs::path dir = root / ("io.orvanta.client-sim-" + std::to_string(::getuid()));
  bool accepted = GetParam().prepare(root, dir);

  SingleInstanceOptions opts;
  opts.fallback_root = root;
  auto role = acquire_or_hand_over(opts, {{}, "/"});
  ASSERT_EQ(bool(role), accepted) << (role ? "" : role.error().chain());
  if (!accepted) return;
  struct stat st {};
  // lstat rather than stat, so a symbolic link is seen as itself and not as its target.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  // Only the permission bits are compared: owner read, write and search, and nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(dir / "io.orvanta.client-sim.sock"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FallbackFolder,
    ::testing::Values(FallbackCase{"created_fresh", [](const fs::path&, const fs::path&) { return true; }},
                      FallbackCase{"left_by_an_earlier_run",
                                   [](const fs::path&, const fs::path& dir) {
                                     fs::create_directory(dir);
                                     ::chmod(dir.c_str(), 0700);
                                     return true;
                                   }},
                      FallbackCase{"symbolic_link",
                                   [](const fs::path& root, const fs::path& dir) {
                                     fs::create_directory(root / "elsewhere");
                                     ::chmod((root / "elsewhere").c_str(), 0700);
                                     // The link's target is itself a private folder, so only the
                                     // link makes the path unacceptable.
                                     fs::create_directory_symlink(root / "elsewhere", dir);
                                     return false;
                                   }},
                      FallbackCase{"readable_by_others",
                                   [](const fs::path&, const fs::path& dir) {
                                     fs::create_directory(dir);
                                     ::chmod(dir.c_str(), 0755);
                                     return false;
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::shell
