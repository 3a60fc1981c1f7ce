#include "platform/mapping_copy.hpp"

#include <setjmp.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include "support/wake_path.hpp"

namespace kv::platform {
namespace {

// The copy in progress on this thread: where it reads, and where a fault inside that range
// jumps back to. Initial-exec TLS: the handler must not be the first to touch it.
struct Guard {
  sigjmp_buf back;
  const char* begin;
  const char* end;
};
[[gnu::tls_model("initial-exec")]] thread_local Guard* volatile t_guard = nullptr;

struct sigaction g_previous {};

void pass_on(int sig, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_IGN && info->si_code <= 0) return;  // sent, not a fault
  if (g_previous.sa_handler == SIG_DFL || g_previous.sa_handler == SIG_IGN) {
    // As if this handler had never been here: a fault happens again on return and ends the
    // process with the default action; a sent signal is raised again.
    ::signal(sig, SIG_DFL);
    if (info->si_code <= 0) ::raise(sig);
    return;
  }
  g_previous.sa_handler(sig);
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
  Guard* guard = t_guard;
  const char* at = static_cast<const char*>(info->si_addr);
  if (guard && info->si_code > 0 && at >= guard->begin && at < guard->end) {
    t_guard = nullptr;
    ::siglongjmp(guard->back, 1);
  }
  pass_on(sig, info, context);
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  // SA_NODEFER: the jump out leaves SIGBUS unblocked, so a later fault comes here again.
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

KV_WAKE_PATH bool copy_from_mapping(void* to, const void* from, size_t size) {
  static const bool installed = (install_handler(), true);
  (void)installed;
  Guard guard;
  guard.begin = static_cast<const char*>(from);
  guard.end = guard.begin + size;
  // No signal mask saved or restored: that would be a system call on every copy.
  if (sigsetjmp(guard.back, 0) != 0) {
    // A handler that ran with SA_NODEFER left the mask as it was; make sure all the same.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
  }
  t_guard = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, size);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_guard = nullptr;
  return true;
}

}  // namespace kv::platform
