/* The Wayland display of the environment with the globals a listener binds, for the input helpers. */
#pragma once
#include <stdio.h>
#include <wayland-client.h>

static void kv_wl_global_remove(void* data, struct wl_registry* r, uint32_t n) { (void)data, (void)r, (void)n; }

/* Connects and binds (one roundtrip); NULL with a message naming `who` when there is no display. */
static struct wl_display* kv_wl_connect(const char* who, const struct wl_registry_listener* listener) {
  struct wl_display* d = wl_display_connect(NULL);
  if (!d) {
    fprintf(stderr, "%s: no wayland display\n", who);
    return NULL;
  }
  struct wl_registry* r = wl_display_get_registry(d);
  wl_registry_add_listener(r, listener, NULL);
  wl_display_roundtrip(d);
  return d;
}
