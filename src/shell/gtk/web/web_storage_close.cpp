#include "shell/gtk/web/web_storage_close.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/log.hpp"

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell";
constexpr std::string_view kNetworkProcess = "WebKitNetworkProcess";

// Whether process `pid` is a child of ours running WebKit's network process (WebKit starts it
// itself, outside the web processes' sandbox).
bool is_our_network_process(const std::string& pid) {
  std::string stat = read_proc_text("/proc/" + pid + "/stat");
  // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
  auto close = stat.rfind(") ");
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  long parent = 0;
  if (!(rest >> state >> parent) || parent != long(getpid())) return false;
  std::string argv0 = read_proc_text("/proc/" + pid + "/cmdline").c_str();
  return std::filesystem::path(argv0).filename() == kNetworkProcess;
}

// Descriptors of our network processes, readable once each has ended.
std::vector<pollfd> network_processes() {
  std::vector<pollfd> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || !is_our_network_process(name)) continue;
    int fd = int(syscall(SYS_pidfd_open, pid_t(std::stol(name)), 0));
    if (fd >= 0) out.push_back({fd, POLLIN, 0});
  }
  return out;
}
}  // namespace

std::string read_proc_text(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      out.clear();
      break;
    }
  }
  ::close(fd);
  return out;
}

void close_web_storage(WebKitWebContext*& context, std::chrono::milliseconds budget) {
  if (!context) return;
  auto processes = network_processes();
  auto deadline = std::chrono::steady_clock::now() + budget;
  // The context's last reference ends its process pool and data store: the network process is told
  // to close, stores what it holds and ends. One still referenced elsewhere ends nothing.
  gpointer alive = context;  // nulled by GLib once the context is finalized
  g_object_add_weak_pointer(G_OBJECT(context), &alive);
  g_object_unref(context);
  context = nullptr;
  if (alive) {
    g_object_remove_weak_pointer(G_OBJECT(alive), &alive);
    log::debug(kTarget, "the web context outlives the quit; its storage is left to WebKit");
    for (const auto& p : processes) ::close(p.fd);
    return;
  }
  while (!processes.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (poll(processes.data(), processes.size(), int(left.count()) + 1) < 0 && errno != EINTR) break;
    std::erase_if(processes, [](const pollfd& p) {
      if (!p.revents) return false;
      ::close(p.fd);
      return true;
    });
  }
  if (processes.empty()) return;
  for (const auto& p : processes) ::close(p.fd);
  log::warn(kTarget, "WebKit's network process still runs after {} ms; the pages' last storage may be lost",
            budget.count());
}

}  // namespace kv::shell::gtk
