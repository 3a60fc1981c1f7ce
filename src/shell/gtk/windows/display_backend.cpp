/*
 * Keeps GTK on X11 when a Wayland compositor lacks the layer shell: a short-lived Wayland
 * connection lists the compositor's globals, and GDK's backends are restricted before GTK opens
 * its display.
 */
#include "shell/gtk/windows/display_backend.hpp"

#include <gdk/gdk.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

#include "support/log.hpp"

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell::window";

// Called for each global during the roundtrip; sets the bool passed as listener data when the
// layer shell is among them.
void on_global(void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
  if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) *static_cast<bool*>(found) = true;
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry{on_global, on_global_remove};

// An empty value counts as unset.
bool set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}
}  // namespace

void choose_display_backend() {
  // Without DISPLAY there is no XWayland to fall back to.
  if (set("GDK_BACKEND") || !set("DISPLAY")) return;
  // GTK itself takes Wayland when it can connect; a session without it stays as GTK chooses.
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return;
  bool layer_shell = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &layer_shell);
  // A negative result is a connection error; the backends are then left as they are.
  int answered = wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (answered < 0 || layer_shell) return;
  gdk_set_allowed_backends("x11");
  log::info(kTarget, "the compositor offers no layer shell: the windows open on XWayland");
}

}  // namespace kv::shell::gtk
