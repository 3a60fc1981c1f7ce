// kv_x_map_watch <out-file> <role> <program> [args...]
// Watches the X server for the top-level windows whose WM_WINDOW_ROLE is <role> being mapped and
// unmapped, starts <program> once the watch is in place, and writes one line per change,
//   map <ms>   /   unmap <ms>
// stamped with the machine's monotonic clock in milliseconds, until the program ends; then exits
// with the program's exit code. With no window manager, our windows are children of the root.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "x_text_property.hpp"

extern char** environ;

namespace {
double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

int ignore_errors(Display*, XErrorEvent*) { return 0; }  // a window may be gone by the time we ask

std::string role_of(Display* d, Window w) { return kv::test::x_text_property(d, w, "WM_WINDOW_ROLE", XA_STRING); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kv_x_map_watch <out-file> <role> <program> [args...]\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  Display* d = XOpenDisplay(nullptr);
  if (!out || !d) {
    std::fprintf(stderr, "kv_x_map_watch: cannot open %s\n", out ? "the display" : argv[1]);
    return 2;
  }
  const std::string wanted = argv[2];
  XSetErrorHandler(ignore_errors);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  XSync(d, False);

  pid_t child = -1;
  if (posix_spawn(&child, argv[3], nullptr, nullptr, argv + 3, environ) != 0) {
    std::fprintf(stderr, "kv_x_map_watch: cannot start %s\n", argv[3]);
    return 2;
  }
  std::map<Window, bool> ours;  // the role is read once per window, while it still exists
  auto is_ours = [&](Window w) {
    auto it = ours.find(w);
    if (it == ours.end()) it = ours.emplace(w, role_of(d, w) == wanted).first;
    return it->second;
  };
  int status = 0;
  bool ended = false;
  while (!ended || XPending(d)) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      double at = monotonic_ms();
      if (e.type == MapNotify && is_ours(e.xmap.window)) std::fprintf(out, "map %.1f\n", at);
      else if (e.type == UnmapNotify && is_ours(e.xunmap.window)) std::fprintf(out, "unmap %.1f\n", at);
      else if (e.type == DestroyNotify) ours.erase(e.xdestroywindow.window);
      std::fflush(out);
    }
    if (!ended && waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      XSync(d, False);  // what the program did last is read before leaving
      continue;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 20);
  }
  std::fclose(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
