/* kv_desktop_game [--windowed] [--color RRGGBB] [--title TITLE]: the stand-in for a game in the
 * desktop tests. Games run under Proton are XWayland windows, so this is an X11 window of one solid
 * colour, fullscreen unless --windowed (800x600), that logs its focus and keys to standard output,
 * one line each with the time: "T start 0xID pid PID", "T FocusIn ...", "T FocusOut ...",
 * "T KeyPress NAME", "T ButtonPress|ButtonRelease BUTTON X Y" (in the window), "T Configure WxH+X+Y". */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  int fullscreen = 1;
  unsigned long colour = 0xcc2222;
  const char* title = "Game";
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--windowed")) fullscreen = 0;
    else if (!strcmp(argv[i], "--color") && i + 1 < argc) colour = strtoul(argv[++i], NULL, 16);
    else if (!strcmp(argv[i], "--title") && i + 1 < argc) title = argv[++i];
    else {
      fprintf(stderr, "usage: kv_desktop_game [--windowed] [--color RRGGBB] [--title TITLE]\n");
      return 2;
    }
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  int s = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, 800, 600, 0, 0, colour);
  XStoreName(d, w, title);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, (const unsigned char*)title, (int)strlen(title));
  long pid = (long)getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace, (unsigned char*)&pid, 1);
  XClassHint ch = {"game", "Game"};
  XSetClassHint(d, w, &ch);
  if (fullscreen) {
    Atom st = XInternAtom(d, "_NET_WM_STATE", False), fs = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    XChangeProperty(d, w, st, XA_ATOM, 32, PropModeReplace, (unsigned char*)&fs, 1);
  }
  XSelectInput(d, w, FocusChangeMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | ExposureMask);
  XMapRaised(d, w);
  if (fullscreen) {
    // Asked again once mapped, as games do: a window manager that took the window over after it
    // was mapped (an XWayland started with its first client) has not read the state set before.
    for (XEvent e;;) {
      XWindowEvent(d, w, StructureNotifyMask, &e);
      if (e.type == MapNotify) break;
    }
    XEvent m = {0};
    m.xclient.type = ClientMessage;
    m.xclient.window = w;
    m.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    m.xclient.format = 32;
    m.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    m.xclient.data.l[1] = (long)XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    m.xclient.data.l[3] = 1;  // from an application
    XSendEvent(d, RootWindow(d, s), False, SubstructureRedirectMask | SubstructureNotifyMask, &m);
  }
  XFlush(d);
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("%.3f start 0x%lx pid %d\n", now(), w, (int)getpid());
  for (;;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == FocusIn)
      printf("%.3f FocusIn mode=%d detail=%d\n", now(), e.xfocus.mode, e.xfocus.detail);
    else if (e.type == FocusOut)
      printf("%.3f FocusOut mode=%d detail=%d\n", now(), e.xfocus.mode, e.xfocus.detail);
    else if (e.type == KeyPress) {
      char b[16] = {0};
      KeySym k;
      XLookupString(&e.xkey, b, 15, &k, NULL);
      printf("%.3f KeyPress %s\n", now(), XKeysymToString(k) ? XKeysymToString(k) : "?");
    } else if (e.type == ButtonPress || e.type == ButtonRelease)
      printf("%.3f %s %u %d %d\n", now(), e.type == ButtonPress ? "ButtonPress" : "ButtonRelease", e.xbutton.button,
             e.xbutton.x, e.xbutton.y);
    else if (e.type == ConfigureNotify)
      printf("%.3f Configure %dx%d+%d+%d\n", now(), e.xconfigure.width, e.xconfigure.height, e.xconfigure.x,
             e.xconfigure.y);
  }
}
