// The real program's tray on the test's own display and bus (X11, Xvfb without a window manager),
// with a tray host of the test's own: the menu a host without one of its own asks for
// (ContextMenu), a watcher that comes after the start and again after a restart, and the window's
// way back and way out where no tray icon is seen.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "desktop_entry_action.hpp"
#include "fake_watcher.hpp"
#include "patience.hpp"
#include "temp_home.hpp"
#include "tray/status_notifier_item.hpp"

// Last: Xlib's macros (None, Bool, Status) would rewrite the names of the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace kv::tray {
namespace {
using namespace std::chrono_literals;
using test::eventually;

// One start of the program, its output in a file the test reads as it grows.
struct Program {
  test::TempHome home;
  std::filesystem::path log_file = home.root() / "program.log";
  std::optional<test::ChildProcess> child;

  Program() { start(&child, {}); }
  void start(std::optional<test::ChildProcess>* into, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" >>\"$KV_LOG\" 2>&1", KV_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    test::ChildProcess::Options o;
    o.env["KV_LOG"] = log_file.string();
    into->emplace("/bin/sh", all, o);
  }
  std::string log() const {
    std::ifstream in(log_file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool logged(const std::string& text) {
    return eventually([&] { return log().find(text) != std::string::npos; });
  }
};

// The program's X windows, as the X server holds them (no window manager: children of the root).
struct XWin {
  ::Window id;
  bool override_redirect, viewable;
  int x, y, width, height;
  long pid;
};

class XDisplay {
 public:
  XDisplay() : d_(XOpenDisplay(nullptr)) {
    if (!d_) throw std::runtime_error("no X display");
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window may be gone by the time we ask
  }
  ~XDisplay() { XCloseDisplay(d_); }
  Display* get() const { return d_; }

  std::vector<XWin> windows() {
    std::vector<XWin> out;
    ::Window root_return, parent;
    ::Window* children = nullptr;
    unsigned n = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root_return, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d_, children[i], &a)) continue;
      out.push_back({children[i], a.override_redirect != 0, a.map_state == IsViewable, a.x, a.y, a.width, a.height,
                     pid_of(children[i])});
    }
    if (children) XFree(children);
    return out;
  }
  // The mapped top-level window of `pid` that is no menu.
  std::optional<XWin> main_of(long pid) {
    for (auto& w : windows())
      if (w.pid == pid && !w.override_redirect && w.width > 100) return w;
    return std::nullopt;
  }
  void key(KeySym sym) {
    KeyCode code = XKeysymToKeycode(d_, sym);
    XTestFakeKeyEvent(d_, code, True, 0);
    XTestFakeKeyEvent(d_, code, False, 0);
    XFlush(d_);
  }
  // Closes `w` as a window manager's close button does and tells what the program then did with
  // it: "minimised" (it asked the window manager to iconify it), "hidden" (it unmapped it) or
  // "nothing" within the test's patience.
  std::string after_close(::Window w) {
    XSelectInput(d_, DefaultRootWindow(d_), SubstructureNotifyMask);
    XSync(d_, False);
    test::ChildProcess close(KV_X_WINDOWS, {"close", std::to_string(w)});  // as a window manager's close button
    if (close.wait() != 0) return "not closed";
    Atom change_state = XInternAtom(d_, "WM_CHANGE_STATE", False);
    auto deadline = std::chrono::steady_clock::now() + test::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d_)) {
        XEvent e;
        XNextEvent(d_, &e);
        if (e.type == UnmapNotify && e.xunmap.window == w) return "hidden";
        if (e.type == ClientMessage && e.xclient.window == w && e.xclient.message_type == change_state &&
            e.xclient.data.l[0] == IconicState)
          return "minimised";
      }
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&fd, 1, 100);
    }
    return "nothing";
  }

 private:
  long pid_of(::Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1)
      pid = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return pid;
  }
  Display* d_;
};

GVariant* call_item(GDBusConnection* host, const std::string& item, const char* method, GVariant* params) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(host, item.c_str(), kItemPath, "org.kde.StatusNotifierItem", method, params,
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (!r) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return r;
}

// swaybar 1.7 draws no menu: a right click calls ContextMenu, and the program shows its own.
TEST(TrayProgram, ContextMenuShowsTheMenuAndSairEndsTheProgram) {
  test::FakeWatcher watcher;
  Program p;
  auto item = watcher.wait_for_item();
  ASSERT_TRUE(item) << p.log();
  XDisplay x;
  ASSERT_TRUE(eventually([&] { return x.main_of(p.child->pid()).has_value(); })) << p.log();
  std::set<::Window> before;
  for (auto& w : x.windows())
    if (w.viewable) before.insert(w.id);

  GDBusConnection* host = test::private_session_connection();
  g_variant_unref(call_item(host, *item, "ContextMenu", g_variant_new("(ii)", 300, 40)));
  std::optional<XWin> menu;
  ASSERT_TRUE(eventually([&] {
    // GTK keeps helper windows of its own off the screen (at -100, -100).
    for (auto& w : x.windows())
      if (w.viewable && w.override_redirect && !before.count(w.id) && w.x >= 0 && w.y >= 0) menu = w;
    return menu.has_value();
  })) << "no menu appeared\n"
      << p.log();
  // At the point the host gave (a menu's shadow may sit around it).
  EXPECT_NEAR(menu->x, 300, 40);
  EXPECT_NEAR(menu->y, 40, 40);

  // The last item is "Sair".
  x.key(XK_Up);
  x.key(XK_Return);
  EXPECT_EQ(p.child->wait(), 0) << p.log();
  EXPECT_NE(p.log().find("User requested quit from tray"), std::string::npos) << p.log();
  g_object_unref(host);
}

// A panel that starts after the program (here: as late as the test says), and again after a
// restart of its watcher, gets the item.
TEST(TrayProgram, AWatcherThatComesLaterAndAgainAfterARestartGetsTheItem) {
  Program p;
  ASSERT_TRUE(p.logged("System tray initialized")) << p.log();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the watcher comes late" : "the watcher restarted");
    test::FakeWatcher watcher;
    EXPECT_TRUE(watcher.wait_for_item()) << p.log();
  }
  p.child->kill(SIGTERM);
  EXPECT_EQ(p.child->wait(), 0);
}

// Nothing shows a tray icon: a close minimises window `main` (a request to the window manager,
// which the test reads as one would) instead of hiding it, and the desktop entry's Quit action
// ends the program.
TEST(TrayProgram, WithoutATrayACloseMinimisesTheWindowAndTheEntrysQuitEndsIt) {
  Program p;
  XDisplay x;
  std::optional<XWin> main;
  ASSERT_TRUE(eventually([&] { return (main = x.main_of(p.child->pid())).has_value(); })) << p.log();
  ASSERT_TRUE(p.logged("Application setup complete")) << p.log();
  EXPECT_EQ(x.after_close(main->id), "minimised");
  EXPECT_TRUE(x.main_of(p.child->pid())) << "window main was hidden";

  // The shipped entry's Quit action, with this build's program in place of the installed one.
  auto action = test::desktop_action_exec(KV_SHIPPED_ENTRY, "Quit");
  ASSERT_EQ(action.size(), 2u);
  EXPECT_EQ(std::filesystem::path(action[0]).filename(), "kerbvane-desktop");
  EXPECT_EQ(action[1], "--quit");
  std::optional<test::ChildProcess> quit;
  p.start(&quit, {action.begin() + 1, action.end()});
  EXPECT_EQ(quit->wait(), 0);
  EXPECT_EQ(p.child->wait(), 0) << p.log();
  EXPECT_NE(p.log().find("Quit requested by a later launch"), std::string::npos) << p.log();
}

}  // namespace
}  // namespace kv::tray
