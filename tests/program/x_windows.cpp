// kv_x_windows list | close <id> | click <x> <y> [button] | shot <file.png>
// What the X server of the current display shows, for tests that look at native windows:
//   list:  one JSON array of the mapped top-level windows, bottom to top: {id, name, role,
//          override_redirect, x, y, width, height, grey}, grey being the mean grey (0..255, Rec.
//          601 luma) of the screen's pixels inside the window's rectangle as the screen shows them;
//   close: asks window <id> to close as a window manager's close button does (WM_DELETE_WINDOW);
//   click: a click of the primary mouse button (or of <button>: 3 is the secondary one) at a point
//          of the screen, as the user's (XTest);
//   shot:  the whole screen as a PNG, for a person to look at.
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
  std::fprintf(stderr, "usage: kv_x_windows list | close <id> | click <x> <y> [button] | shot <file.png>\n");
  return 2;
}
