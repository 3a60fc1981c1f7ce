#pragma once
// A text property of an X window (its 8-bit data as it is stored); empty when it has none.
#include <X11/Xlib.h>

#include <string>

namespace kv::test {
inline std::string x_text_property(Display* d, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(d, name, False), actual = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, type, &actual, &format, &count, &left, &data) != Success)
    return {};
  std::string out = data && format == 8 ? std::string(reinterpret_cast<char*>(data), count) : std::string();
  if (data) XFree(data);
  return out;
}
}  // namespace kv::test
