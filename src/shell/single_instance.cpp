#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/known_folders.hpp"
#include "support/log.hpp"

namespace kv::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "orvanta_client_lib::shell";
// Marks a hand-over message; the fields after it are the working directory, then the arguments.
constexpr std::string_view kMagic = "kv-launch/1";
constexpr size_t kMaxMessage = 64 * 1024;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

uid_t peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return static_cast<uid_t>(-1);
  return cred.uid;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return fail("socket path too long: " + s);
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

std::string encode(const InstanceLaunch& launch) {
  std::string out;
  auto field = [&](std::string_view f) {
    out.append(f);
    out.push_back('\0');
  };
  field(kMagic);
  field(launch.cwd);
  for (auto& a : launch.args) field(a);
  return out;
}

// NUL-terminated fields; none when the last one is cut off.
std::optional<std::vector<std::string>> split_fields(const std::string& bytes) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) return std::nullopt;
    fields.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return fields;
}

std::optional<InstanceLaunch> decode(const std::string& bytes) {
  auto fields = split_fields(bytes);
  if (!fields || fields->size() < 2 || (*fields)[0] != kMagic) return std::nullopt;
  InstanceLaunch launch;
  launch.cwd = (*fields)[1];
  launch.args.assign(fields->begin() + 2, fields->end());
  return launch;
}

// Opens the lock file and tries to take the lock without waiting: the fd when taken, -1 when
// another process holds it.
Result<int> try_lock(const fs::path& path, int& fd) {
  if (fd < 0) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno_text("cannot open the instance lock " + path.string()));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno == EWOULDBLOCK) return -1;
  return fail(errno_text("cannot lock " + path.string()));
}

// Binds the socket of the lock holder. Called only while the lock is held, so a socket file left
// by an instance that died is ours to remove.
Result<int> bind_listener(const fs::path& path) {
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_text("cannot remove " + path.string()));
  // Non-blocking: the listener takes every waiting connection and then goes back to its poll.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(errno_text("cannot create the instance socket"));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 16) != 0) {
    auto e = errno_text("cannot listen on " + path.string());
    ::close(fd);
    return fail(e);
  }
  return fd;
}

enum class Sent { Delivered, NotListening };

// Hands the launch to the process listening at `path`; NotListening when nobody accepts there yet.
Result<Sent> send_launch(const fs::path& path, const InstanceLaunch& self) {
  auto addr = socket_address(path);
  if (!addr) return fail(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("cannot create a socket"));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    int e = errno;
    ::close(fd);
    if (e == ENOENT || e == ECONNREFUSED || e == EAGAIN) return Sent::NotListening;
    errno = e;
    return fail(errno_text("cannot reach the running instance at " + path.string()));
  }
  // The arguments go only to a process of this user.
  if (peer_uid(fd) != ::getuid()) {
    ::close(fd);
    return fail("the instance socket " + path.string() + " belongs to another user");
  }
  std::string msg = encode(self);
  size_t off = 0;
  while (off < msg.size()) {
    ssize_t n = ::send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto e = errno_text("cannot hand over to the running instance");
      ::close(fd);
      return fail(e);
    }
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);  // no answer is awaited
  ::close(fd);
  return Sent::Delivered;
}

}  // namespace

Result<fs::path> instance_dir(const SingleInstanceOptions& options) {
  if (options.runtime_dir) return *options.runtime_dir;
  // A runtime folder that is named but missing (a session that has not set it up, or has torn
  // it down) is treated as an unset one.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
    std::error_code ec;
    if (fs::is_directory(xdg, ec)) return fs::path(xdg);
  }
  auto root = options.fallback_root ? options.fallback_root : platform::cache_dir();
  if (!root) return fail("no folder for the instance lock: neither XDG_RUNTIME_DIR nor HOME is usable");
  std::error_code ec;
  fs::create_directories(*root, ec);
  if (ec) return fail("cannot create " + root->string() + ": " + ec.message());
  // A folder of our own: made 0700 by us, or left by an earlier run of ours; anything else
  // (someone else's folder, a symbolic link, wider permissions) is refused.
  fs::path dir = *root / (options.key + "-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + dir.string()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text("cannot inspect " + dir.string()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 07777) != 0700)
    return fail("refusing the instance folder " + dir.string() + ": not a private folder of this user");
  return dir;
}

Result<InstanceRole> acquire_or_hand_over(const SingleInstanceOptions& options, const InstanceLaunch& self) {
  auto dir = instance_dir(options);
  if (!dir) return fail(dir.error());
  fs::path lock_path = *dir / (options.key + ".lock");
  fs::path socket_path = *dir / (options.key + ".sock");

  int lock_fd = -1;
  auto deadline = std::chrono::steady_clock::now() + options.hand_over_window;
  for (;;) {
    auto locked = try_lock(lock_path, lock_fd);
    if (!locked) {
      if (lock_fd >= 0) ::close(lock_fd);
      return fail(locked.error());
    }
    if (*locked >= 0) {
      auto listen_fd = bind_listener(socket_path);
      if (!listen_fd) {
        ::close(lock_fd);
        return fail(listen_fd.error());
      }
      return InstanceRole(std::make_unique<PrimaryInstance>(lock_fd, *listen_fd, socket_path, options.idle_limit));
    }
    // Someone holds the lock: it may still be binding its socket, so keep trying for a while.
    auto sent = send_launch(socket_path, self);
    if (!sent || *sent == Sent::Delivered) {
      ::close(lock_fd);
      if (!sent) return fail(sent.error());
      return InstanceRole(HandedOver{});
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      return fail("the running instance does not take the hand-over at " + socket_path.string());
    }
    std::this_thread::sleep_for(options.retry_step);
  }
}

InstanceLaunch current_launch(int argc, char** argv) {
  InstanceLaunch launch;
  for (int i = 1; i < argc; ++i) launch.args.emplace_back(argv[i]);
  std::error_code ec;
  launch.cwd = fs::current_path(ec).string();
  return launch;
}

InstanceLaunch current_launch() {
  InstanceLaunch launch;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    std::string bytes;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    auto fields = split_fields(bytes);
    if (fields && !fields->empty()) launch.args.assign(fields->begin() + 1, fields->end());
  }
  std::error_code ec;
  launch.cwd = fs::current_path(ec).string();
  return launch;
}

PrimaryInstance::PrimaryInstance(int lock_fd, int listen_fd, fs::path socket_path, std::chrono::milliseconds idle_limit)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), idle_limit_(idle_limit), socket_path_(std::move(socket_path)) {}

PrimaryInstance::~PrimaryInstance() {
  if (listener_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
  ::close(listen_fd_);
  ::unlink(socket_path_.c_str());  // still under the lock
  ::close(lock_fd_);
}

void PrimaryInstance::listen(std::function<void(InstanceLaunch)> on_launch) {
  if (listener_.joinable()) return;
  on_launch_ = std::move(on_launch);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  listener_ = std::thread([this] { serve(); });
}

struct PrimaryInstance::Connection {
  int fd;
  std::chrono::steady_clock::time_point deadline;
  std::string bytes;
};

void PrimaryInstance::serve() {
  using Clock = std::chrono::steady_clock;
  std::vector<Connection> open;
  auto drop = [](Connection& c) {
    ::close(c.fd);
    c.fd = -1;
  };
  for (;;) {
    std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      left = std::max<decltype(left)>(left, 0);
      if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      log::warn(kTarget, "single-instance listener stopped: {}", std::strerror(errno));
      for (auto& c : open) drop(c);
      return;
    }
    if (fds[1].revents) {
      for (auto& c : open) drop(c);
      return;
    }
    const auto after = Clock::now();
    for (size_t i = 0; i < open.size(); ++i) {
      Connection& c = open[i];
      if (fds[2 + i].revents && !read_from(c)) {
        drop(c);
      } else if (after >= c.deadline) {
        log::debug(kTarget, "hand-over connection sent nothing in time; dropped");
        drop(c);
      }
    }
    std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
    if (fds[0].revents & POLLIN) accept_all(open);
  }
}

void PrimaryInstance::accept_all(std::vector<Connection>& open) {
  // Enough for any burst of real launches; past it the oldest waiting peer makes room.
  constexpr size_t kMaxOpen = 32;
  for (;;) {
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) return;  // nothing more waiting (or a peer that gave up meanwhile)
    if (peer_uid(conn) != ::getuid()) {
      log::debug(kTarget, "hand-over from another user ignored");
      ::close(conn);
      continue;
    }
    if (open.size() >= kMaxOpen) {
      ::close(open.front().fd);
      open.erase(open.begin());
    }
    open.push_back({conn, std::chrono::steady_clock::now() + idle_limit_, {}});
  }
}

bool PrimaryInstance::read_from(Connection& c) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) {
      deliver(c.bytes);
      return false;
    }
    c.bytes.append(buf, static_cast<size_t>(n));
    if (c.bytes.size() > kMaxMessage) return false;
  }
}

void PrimaryInstance::deliver(const std::string& bytes) {
  auto launch = decode(bytes);
  if (!launch) {
    log::debug(kTarget, "malformed hand-over ignored");
    return;
  }
  try {
    on_launch_(std::move(*launch));
  } catch (const std::exception& e) {
    log::error(kTarget, "second-instance callback failed: {}", e.what());
  }
}

}  // namespace kv::shell
