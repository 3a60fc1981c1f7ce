/* kv_kwin_input STEP...: keys and pointer of a KWin desktop through KWin's own fake input
 * (org_kde_kwin_fake_input, which KWin treats as real input; offered to ordinary clients while
 * KWin runs with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1, as desktop.sh starts it). Steps, in order:
 *   key CODE     press CODE  release CODE   (Linux key codes, e.g. 30 KEY_A, 15 KEY_TAB, 56 KEY_LEFTALT)
 *   move X Y     down BTN    up BTN         (Linux button codes: 272 left, 273 right, 274 middle)
 *   sleep MS */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wl_connect.h"

#include "fake-input-client.h"

static struct org_kde_kwin_fake_input* fi;
static void global(void* data, struct wl_registry* r, uint32_t name, const char* iface, uint32_t ver) {
  (void)data;
  if (!strcmp(iface, "org_kde_kwin_fake_input"))
    fi = wl_registry_bind(r, name, &org_kde_kwin_fake_input_interface, ver < 4 ? ver : 4);
}
static const struct wl_registry_listener listener = {global, kv_wl_global_remove};

int main(int argc, char** argv) {
  struct wl_display* d = kv_wl_connect("kv_kwin_input", &listener);
  if (!d) return 1;
  if (!fi) {
    fprintf(stderr, "no org_kde_kwin_fake_input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fi, "kv-tests", "desktop tests");
  wl_display_roundtrip(d);
  for (int i = 1; i < argc; ++i) {
    const char* step = argv[i];
    if (!strcmp(step, "key") && i + 1 < argc) {
      uint32_t k = (uint32_t)atoi(argv[++i]);
      org_kde_kwin_fake_input_keyboard_key(fi, k, 1);
      wl_display_roundtrip(d);
      usleep(30000);
      org_kde_kwin_fake_input_keyboard_key(fi, k, 0);
    } else if ((!strcmp(step, "press") || !strcmp(step, "release")) && i + 1 < argc) {
      org_kde_kwin_fake_input_keyboard_key(fi, (uint32_t)atoi(argv[++i]), !strcmp(step, "press"));
    } else if (!strcmp(step, "move") && i + 2 < argc) {
      org_kde_kwin_fake_input_pointer_motion_absolute(fi, wl_fixed_from_int(atoi(argv[i + 1])),
                                                      wl_fixed_from_int(atoi(argv[i + 2])));
      i += 2;
    } else if ((!strcmp(step, "down") || !strcmp(step, "up")) && i + 1 < argc) {
      org_kde_kwin_fake_input_button(fi, (uint32_t)atoi(argv[++i]), !strcmp(step, "down"));
    } else if (!strcmp(step, "sleep") && i + 1 < argc) {
      usleep((useconds_t)atoi(argv[++i]) * 1000);
      continue;
    } else {
      fprintf(stderr, "kv_kwin_input: bad step %s\n", step);
      return 2;
    }
    wl_display_roundtrip(d);
    usleep(30000);
  }
  usleep(50000);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}
