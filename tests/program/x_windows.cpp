// kv_x_windows list | close <id> | click <x> <y> [button] | shot <file.png>
// What the X server of the current display shows, for tests that look at native windows:
//   list:  one JSON array of the mapped top-level windows, bottom to top: {id, name, role,
//          override_redirect, x, y, width, height, grey}, grey being the mean grey (0..255, Rec.
//          601 luma) of the screen's pixels inside the window's rectangle as the screen shows them;
//   close: asks window <id> to close as a window manager's close button does (WM_DELETE_WINDOW);
//   click: a click of the primary mouse button (or of <button>: 3 is the secondary one) at a point
//          of the screen, as the user's (XTest);
//   shot:  the whole screen as a PNG, for a person to look at;
//   clients: the windows the window manager lists (_NET_CLIENT_LIST; without one, the mapped
//          top-level windows), one JSON object a line as tests/support/desktop/desktop.sh's
//          `windows` prints them for every desktop.
// With no window manager, the programs' windows are children of the root.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "x_text_property.hpp"

namespace {
int ignore_errors(Display*, XErrorEvent*) { return 0; }  // a window may be gone by the time we ask

std::string name_of(Display* d, Window w) {
  auto name = kv::test::x_text_property(d, w, "_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False));
  return name.empty() ? kv::test::x_text_property(d, w, "WM_NAME", XA_STRING) : name;
}

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }  // a macro of Xutil.h
};

struct Screen {
  int width = 0, height = 0;
  std::unique_ptr<XImage, ImageFree> image;
  // Red, green and blue of one pixel (a TrueColor visual of 24 bits, as Xvfb's is here).
  void rgb(int x, int y, unsigned char out[3]) const {
    unsigned long p = XGetPixel(image.get(), x, y);
    auto channel = [&](unsigned long mask) {
      int shift = 0;
      while (mask && !(mask & 1)) mask >>= 1, ++shift;
      return static_cast<unsigned char>(((p >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    out[0] = channel(image->red_mask);
    out[1] = channel(image->green_mask);
    out[2] = channel(image->blue_mask);
  }
};

Screen grab(Display* d) {
  Screen s;
  Window root = DefaultRootWindow(d);
  XWindowAttributes a{};
  XGetWindowAttributes(d, root, &a);
  s.width = a.width;
  s.height = a.height;
  s.image.reset(XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap));
  return s;
}

double mean_grey(const Screen& s, int x, int y, int w, int h) {
  int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, s.width), y1 = std::min(y + h, s.height);
  if (x1 <= x0 || y1 <= y0) return -1;
  double sum = 0;
  unsigned char c[3];
  for (int j = y0; j < y1; ++j)
    for (int i = x0; i < x1; ++i) {
      s.rgb(i, j, c);
      sum += 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    }
  return sum / (double(x1 - x0) * double(y1 - y0));
}

int list(Display* d) {
  Screen screen = grab(d);
  if (!screen.image) return std::fprintf(stderr, "kv_x_windows: cannot read the screen\n"), 1;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int count = 0;
  XQueryTree(d, root, &root, &parent, &children, &count);
  auto out = nlohmann::json::array();
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    out.push_back({{"id", children[i]},
                   {"name", name_of(d, children[i])},
                   {"role", kv::test::x_text_property(d, children[i], "WM_WINDOW_ROLE", XA_STRING)},
                   {"override_redirect", a.override_redirect != 0},
                   {"x", a.x},
                   {"y", a.y},
                   {"width", a.width},
                   {"height", a.height},
                   {"grey", mean_grey(screen, a.x, a.y, a.width, a.height)}});
  }
  if (children) XFree(children);
  std::printf("%s\n", out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  return 0;
}

std::vector<unsigned long> cardinals(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, type, &actual, &format, &count, &left,
                         &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
  if (data) XFree(data);
  return out;
}

int clients(Display* d) {
  Window root = DefaultRootWindow(d);
  auto listed = cardinals(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
  auto active = cardinals(d, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  bool managed = !cardinals(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
  std::vector<Window> windows(listed.begin(), listed.end());
  if (!managed) {
    Window parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(d, root, &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && !a.override_redirect)
        windows.push_back(children[i]);
    }
    if (children) XFree(children);
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (Window w : windows) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) continue;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    auto state = cardinals(d, w, "_NET_WM_STATE", XA_ATOM);
    auto has = [&](const char* atom) {
      Atom wanted = XInternAtom(d, atom, False);
      return std::find(state.begin(), state.end(), wanted) != state.end();
    };
    auto pid = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
    auto frame = cardinals(d, w, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    XClassHint hint{};
    std::string app;
    if (XGetClassHint(d, w, &hint)) {
      app = hint.res_class ? hint.res_class : "";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    bool focused = managed ? (!active.empty() && active[0] == w) : focus == w;
    nlohmann::json line = {
        {"title", name_of(d, w)},
        {"app", app},
        {"client", "x11"},
        {"pid", pid.empty() ? nlohmann::json() : nlohmann::json(pid[0])},
        {"focused", focused},
        {"fullscreen", has("_NET_WM_STATE_FULLSCREEN")},
        {"above", has("_NET_WM_STATE_ABOVE")},
        {"x", x},
        {"y", y},
        {"width", a.width},
        {"height", a.height},
        {"skip_taskbar", has("_NET_WM_STATE_SKIP_TASKBAR")},
        {"in_switcher", nullptr},
        {"decorated", managed ? nlohmann::json(frame.size() == 4 && frame[2] > 0) : nlohmann::json()},
        {"mapped", a.map_state == IsViewable},
        {"id", w}};
    std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
  return 0;
}

int close(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  return 0;
}

int click(Display* d, int x, int y, unsigned button) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor))
    return std::fprintf(stderr, "kv_x_windows: no XTest on this display\n"), 1;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
  return 0;
}

int shot(Display* d, const char* path) {
  Screen screen = grab(d);
  FILE* f = std::fopen(path, "wb");
  if (!screen.image || !f) return std::fprintf(stderr, "kv_x_windows: cannot write %s\n", path), 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return std::fclose(f), 1;
  png_init_io(png, f);
  png_set_IHDR(png, info, screen.width, screen.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<unsigned char> row(size_t(screen.width) * 3);
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) screen.rgb(x, y, &row[size_t(x) * 3]);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::fprintf(stderr, "kv_x_windows: cannot open the display\n"), 2;
  XSetErrorHandler(ignore_errors);
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "list" && argc == 2) return list(d);
  if (what == "close" && argc == 3) return close(d, std::strtoul(argv[2], nullptr, 0));
  if (what == "click" && (argc == 4 || argc == 5))
    return click(d, std::atoi(argv[2]), std::atoi(argv[3]), argc == 5 ? unsigned(std::atoi(argv[4])) : 1u);
  if (what == "shot" && argc == 3) return shot(d, argv[2]);
  if (what == "clients" && argc == 2) return clients(d);
  std::fprintf(stderr, "usage: kv_x_windows list | close <id> | click <x> <y> [button] | shot <file.png> | clients\n");
  return 2;
}
