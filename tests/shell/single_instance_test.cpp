/*
 * Tests the single-instance layer. acquire_or_hand_over either makes the caller the running
 * instance (variant index 0, a PrimaryInstance listening on a socket) or hands the launch to the
 * instance already running. The tests combine an in-process primary, whose listener pushes each
 * InstanceLaunch into a Received queue, with probe child processes that print "primary" or
 * "handed-over". The cases cover a session bus being present or absent, a stale socket left by a
 * killed instance, a lock held without a socket, idle connections, and which folder holds the
 * socket when XDG_RUNTIME_DIR is unusable.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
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
  // Called from the primary's listener, so it takes the lock before touching the queue. It then
  // wakes any waiting next call.
  void push(InstanceLaunch l) {
    std::lock_guard lock(m_);
    q_.push_back(std::move(l));
    cv_.notify_all();
  }
  // Waits up to timeout for a launch and answers nullopt if none arrives. The predicate form also
  // returns at once for a launch pushed before the wait began, and it ignores spurious wakeups.
  std::optional<InstanceLaunch> next(std::chrono::milliseconds timeout = test::kPatience) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, timeout, [&] { return !q_.empty(); })) return std::nullopt;
    // The front launch is copied out before pop_front destroys it.
    auto l = q_.front();
    q_.pop_front();
    return l;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<InstanceLaunch> q_;
};

// Makes this test process the primary with default options, an empty argument list and "/" as the
// launch's folder. An error is recorded as a test failure, and both an error and a hand-over
// answer nullptr, so callers must assert on the result. The listener captures received by
// reference, so the Received must outlive the primary; each test declares it first.
std::unique_ptr<PrimaryInstance> become_primary(Received& received) {
  auto role = acquire_or_hand_over({}, {{}, "/"});
  if (!role) ADD_FAILURE() << role.error().chain();
  if (!role || role->index() != 0) return nullptr;
  auto primary = std::move(std::get<0>(*role));
  primary->listen([&received](InstanceLaunch l) { received.push(std::move(l)); });
  return primary;
}

struct BusCase {
  const char* name;
  bool with_bus;
};

class HandOver : public ::testing::TestWithParam<BusCase> {};

// The child is given the test's home as the first option field, and that path must come back as
// the launch's folder. Its arguments must arrive intact, including one that holds a space, with
// the bus either present or removed.
TEST_P(HandOver, SecondLaunchHandsItsArgumentsToTheFirstAndEndsWithZero) {
  test::TempHome home;
  Received received;
  auto primary = become_primary(received);
  ASSERT_TRUE(primary);

  ChildProcess::Options opts{home.home(), {}};
  if (GetParam().with_bus) {
    // The with-bus case cannot make its own bus, so it needs one in the test environment.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under on-test-bus.sh";
  } else {
    // Mapping the variable to nullopt leaves it unset for the child, so the hand-over must work
    // without any session bus.
    opts.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
  }
  ChildProcess second(KV_INSTANCE_PROBE, {"--minimized", "two words"}, opts);
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.wait(), 0);

  // next waits up to test::kPatience, so a launch that never arrives fails here rather than
  // hanging.
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (InstanceLaunch{{"--minimized", "two words"}, home.home().string()}));
}

INSTANTIATE_TEST_SUITE_P(Bus, HandOver,
                         ::testing::Values(BusCase{"with_session_bus", true}, BusCase{"without_session_bus", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGKILL gives the primary no chance to remove its socket. The test first proves the socket file
// was left behind and then requires a new primary to take over in spite of it and to receive a
// later launch.
TEST(SingleInstance, StaleSocketOfAKilledInstanceIsReplacedByTheNextPrimary) {
  test::TempHome home;
  {
    ChildProcess first(KV_INSTANCE_PROBE, {});
    ASSERT_EQ(first.read_line(), "primary");
    first.kill(SIGKILL);
    // A child ended by a signal is expected to report 128 plus the signal number.
    ASSERT_EQ(first.wait(), 128 + SIGKILL);
  }
  // Without this check the case could pass with no stale socket to replace.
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

// The test itself holds the lock on its own open descriptor. flock locks belong to the open file
// description, so acquire_or_hand_over's own open and lock conflict with it even in the same
// process. With no socket to hand over to, the call must fail and create no socket.
TEST(SingleInstance, NeverBecomesPrimaryWhileTheLockIsHeld) {
  test::TempHome home;
  // A holder of the lock that has no socket (yet): the launch must not take over.
  int fd = ::open((home.runtime_dir() / "io.orvanta.client-sim.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  SingleInstanceOptions opts;
  // A short window keeps the refused attempt from stretching the test.
  opts.hand_over_window = 150ms;
  auto role = acquire_or_hand_over(opts, {{}, "/"});
  EXPECT_FALSE(role);
  EXPECT_FALSE(fs::exists(home.runtime_dir() / "io.orvanta.client-sim.sock"));

  ::close(fd);  // the holder is gone: now the launch is the primary
  // Closing the only descriptor released the flock, so this call must succeed as primary.
  role = acquire_or_hand_over(opts, {{}, "/"});
  ASSERT_TRUE(role);
  EXPECT_EQ(role->index(), 0u);
}

// A peer of this user that connects to the running instance and then sends nothing.
int idle_peer(const fs::path& socket_path) {
  // Returns a connected stream descriptor, or -1 after recording a failure.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr was zeroed, and copying at most sizeof minus one bytes keeps the last byte zero, so
  // sun_path is always terminated; a longer path would be cut short.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot connect to " << socket_path;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end has closed the connection (waits for it up to `timeout`).
bool closed_by_peer(int fd, std::chrono::milliseconds timeout) {
  // A timeout of 0 checks the current state without waiting. Nothing readable within the timeout
  // answers false.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char c;
  // A readable socket whose recv returns 0 is at end of stream, meaning the peer closed. Data or
  // an error answers false, and MSG_DONTWAIT keeps this from blocking.
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// The first phase uses a one-hour idle limit: five silent connections stay open while a child
// hands over, none of them may have been closed, and the launch must still arrive. The second
// phase uses a new primary with a 50 ms limit, which must close a silent connection and still take
// a later launch.
TEST(SingleInstance, IdleConnectionsNeitherDelayAHandOverNorStayOpen) {
  test::TempHome home;
  Received received;
  // Idle peers are kept far longer than the test waits for the launch: it must get through while
  // all of them are still open.
  SingleInstanceOptions opts;
  opts.idle_limit = 1h;
  auto role = acquire_or_hand_over(opts, {{}, "/"});
  ASSERT_TRUE(role && role->index() == 0);
  auto primary = std::move(std::get<0>(*role));
  primary->listen([&received](InstanceLaunch l) { received.push(std::move(l)); });
  std::vector<int> idle;
  // socket_path is where the primary listens, so the peers reach the same instance the child will.
  for (int i = 0; i < 5; ++i) idle.push_back(idle_peer(primary->socket_path()));

  ChildProcess second(KV_INSTANCE_PROBE, {"past the idle ones"});
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.wait(), 0);
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"past the idle ones"});
  // 0ms checks each peer's state now, after the hand-over, without waiting.
  for (int fd : idle) EXPECT_FALSE(closed_by_peer(fd, 0ms)) << "an idle peer was dropped before its time";
  for (int fd : idle) ::close(fd);
  // The first primary is destroyed before the next acquire; otherwise that call would hand over to
  // it instead of becoming primary, and the index check below would fail.
  primary.reset();

  // With a short limit, the running instance closes a connection that sends nothing.
  opts.idle_limit = 50ms;
  role = acquire_or_hand_over(opts, {{}, "/"});
  ASSERT_TRUE(role && role->index() == 0);
  primary = std::move(std::get<0>(*role));
  primary->listen([&received](InstanceLaunch l) { received.push(std::move(l)); });
  int fd = idle_peer(primary->socket_path());
  // 30 s is only an upper bound; the check returns as soon as the primary closes the connection.
  EXPECT_TRUE(closed_by_peer(fd, 30s));
  ::close(fd);
  ChildProcess third(KV_INSTANCE_PROBE, {"later"});
  EXPECT_EQ(third.read_line(), "handed-over");
  got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, std::vector<std::string>{"later"});
}

// A name for the case and a setup step for the fallback path.
struct FallbackCase {
  const char* name;
  // Prepares what already stands at the fallback path; answers whether it must be accepted.
  bool (*prepare)(const fs::path& root, const fs::path& dir);
};

class FallbackFolder : public ::testing::TestWithParam<FallbackCase> {};

// With XDG_RUNTIME_DIR unset, the socket goes in a per-user folder under fallback_root. It is
// accepted when created fresh or when an existing real folder has mode 0700. A symbolic link, even
// to a 0700 folder, is refused, and so is a 0755 folder.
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
  // A failure prints the error chain, making an unexpected refusal readable.
  ASSERT_EQ(bool(role), accepted) << (role ? "" : role.error().chain());
  if (!accepted) return;
  struct stat st {};
  // lstat does not follow links, so the mode checked is the folder's own. Masking with 07777 also
  // catches setuid, setgid and sticky bits, so the mode must be exactly 0700.
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(dir / "io.orvanta.client-sim.sock"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FallbackFolder,
                         ::testing::Values(FallbackCase{"created_fresh",
                                                        [](const fs::path&, const fs::path&) { return true; }},
                                           FallbackCase{"left_by_an_earlier_run",
                                                        [](const fs::path&, const fs::path& dir) {
                                                          // create_directory uses the umask, hence the chmod
                                                          // to an exact mode.
                                                          fs::create_directory(dir);
                                                          ::chmod(dir.c_str(), 0700);
                                                          return true;
                                                        }},
                                           FallbackCase{"symbolic_link",
                                                        [](const fs::path& root, const fs::path& dir) {
                                                          // The link target is itself a private 0700 folder,
                                                          // so only the link makes this case refused.
                                                          fs::create_directory(root / "elsewhere");
                                                          ::chmod((root / "elsewhere").c_str(), 0700);
                                                          // The link is created at dir and points to
                                                          // elsewhere.
                                                          fs::create_directory_symlink(root / "elsewhere", dir);
                                                          return false;
                                                        }},
                                           FallbackCase{"readable_by_others",
                                                        [](const fs::path&, const fs::path& dir) {
                                                          // The real folder is readable by others, so its mode
                                                          // alone must cause the refusal.
                                                          fs::create_directory(dir);
                                                          ::chmod(dir.c_str(), 0755);
                                                          return false;
                                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name, a function giving the XDG_RUNTIME_DIR value for the launches, and the expected location
// of the socket.
struct RuntimeFolderCase {
  const char* name;
  // XDG_RUNTIME_DIR for the launches, from the test's root (none: unset).
  std::optional<std::string> (*runtime_dir)(const fs::path& root);
  bool in_runtime_dir;  // else in the private fallback under the user's cache folder
};

class RuntimeFolder : public ::testing::TestWithParam<RuntimeFolderCase> {};

// Two launches of the probe agree on the folder: the first becomes the running instance, the
// second hands over to it.
TEST_P(RuntimeFolder, LaunchesMeetInTheRuntimeFolderOrInThePrivateFallback) {
  // Both children get the same home and XDG_RUNTIME_DIR. The first must report primary, and after
  // the second hands over, the first prints the launch it received. The socket must be in the
  // runtime folder only when that path is an existing folder. Otherwise it goes in a 0700 fallback
  // owned by this user under the cache home, and the fallback must not exist when the runtime
  // folder was used. Closing the first child's stdin is expected to end it with status 0.
  test::TempHome home;
  auto xdg = GetParam().runtime_dir(home.root());
  ChildProcess::Options opts{home.home(), {{"XDG_RUNTIME_DIR", xdg}}};
  ChildProcess first(KV_INSTANCE_PROBE, {}, opts);
  ASSERT_EQ(first.read_line(), "primary");
  ChildProcess second(KV_INSTANCE_PROBE, {"again"}, opts);
  EXPECT_EQ(second.read_line(), "handed-over");
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.read_line(), "launch " + home.home().string() + " [again]");

  const fs::path fallback = home.cache_home() / ("io.orvanta.client-sim-" + std::to_string(::getuid()));
  const fs::path dir = GetParam().in_runtime_dir ? fs::path(*xdg) : fallback;
  EXPECT_TRUE(fs::exists(dir / "io.orvanta.client-sim.sock"));
  EXPECT_EQ(fs::exists(fallback), !GetParam().in_runtime_dir);
  if (!GetParam().in_runtime_dir) {
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
  }
  first.close_stdin();
  EXPECT_EQ(first.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeFolder,
    ::testing::Values(
        RuntimeFolderCase{"present",
                          [](const fs::path& root) -> std::optional<std::string> { return (root / "run").string(); },
                          true},
        RuntimeFolderCase{"missing",
                          [](const fs::path& root) -> std::optional<std::string> { return (root / "gone").string(); },
                          false},
        RuntimeFolderCase{"a_file_not_a_folder",
                          [](const fs::path& root) -> std::optional<std::string> {
                            // A regular file stands at the path, so the path exists but is not a
                            // folder.
                            test::write_file(root / "plain", "x");
                            return (root / "plain").string();
                          },
                          false},
        RuntimeFolderCase{"unset", [](const fs::path&) -> std::optional<std::string> { return std::nullopt; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::shell
