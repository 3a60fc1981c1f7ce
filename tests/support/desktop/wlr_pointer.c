/* kv_wlr_pointer STEP...: the pointer of a wlroots desktop (sway), through a wlr virtual pointer on
 * the seat; run as the session's user with its environment (desktop.sh does). Steps, in order:
 *   move X Y     absolute, on an output of KV_OUTPUT_SIZE (WxH, default 1280x800)
 *   down BTN     up BTN      (Linux button codes: 272 left, 273 right, 274 middle)
 *   sleep MS */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wl_connect.h"

#include "wlr-virtual-pointer-client.h"

static struct zwlr_virtual_pointer_manager_v1* mgr;
static struct wl_seat* seat;
static void global(void* data, struct wl_registry* r, uint32_t n, const char* iface, uint32_t v) {
  (void)data, (void)v;
  if (!strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name))
    mgr = wl_registry_bind(r, n, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (!strcmp(iface, wl_seat_interface.name))
    seat = wl_registry_bind(r, n, &wl_seat_interface, 1);
}
static const struct wl_registry_listener listener = {global, kv_wl_global_remove};
static uint32_t ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

int main(int argc, char** argv) {
  unsigned width = 1280, height = 800;
  const char* size = getenv("KV_OUTPUT_SIZE");
  if (size) sscanf(size, "%ux%u", &width, &height);
  struct wl_display* d = kv_wl_connect("kv_wlr_pointer", &listener);
  if (!d) return 1;
  if (!mgr) {
    fprintf(stderr, "no virtual pointer manager\n");
    return 1;
  }
  struct zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(mgr, seat);
  wl_display_roundtrip(d);
  usleep(300000);  // a new device's first events may be dropped while the seat takes it in
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "move") && i + 2 < argc) {
      unsigned x = (unsigned)atoi(argv[i + 1]), y = (unsigned)atoi(argv[i + 2]);
      i += 2;
      zwlr_virtual_pointer_v1_motion_absolute(p, ms(), x, y, width, height);
    } else if ((!strcmp(argv[i], "down") || !strcmp(argv[i], "up")) && i + 1 < argc) {
      zwlr_virtual_pointer_v1_button(p, ms(), (uint32_t)atoi(argv[i + 1]), !strcmp(argv[i], "down"));
      ++i;
    } else if (!strcmp(argv[i], "sleep") && i + 1 < argc) {
      usleep((useconds_t)atoi(argv[++i]) * 1000);
      continue;
    } else {
      fprintf(stderr, "kv_wlr_pointer: bad step %s\n", argv[i]);
      return 2;
    }
    zwlr_virtual_pointer_v1_frame(p);
    wl_display_roundtrip(d);
    usleep(30000);
  }
  zwlr_virtual_pointer_v1_destroy(p);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}
