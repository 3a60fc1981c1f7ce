#include "shell/gtk/web/web_memory.hpp"

#include <webkit2/webkit2.h>

namespace kv::shell::gtk {

MemoryPressureLimits web_process_memory_limits() {
  // Thresholds of the resident size. A dashboard with a filled feed needs about 350 MB once its
  // freed heap pages are given back, and may keep 150 MB more without a release; WebKit's
  // defaults (1 GB and up) release nothing. Above 300 MB the non-critical release (freed pages,
  // inactive fonts) every 10 s, cheap enough while shown; above 500 MB also the critical one
  // (caches, compiled code, a full collection), which only a bloated process reaches.
  return {1000, 0.3, 0.5, 10};
}

WebKitMemoryPressureSettings* new_memory_pressure_settings(const MemoryPressureLimits& limits) {
  WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(s, limits.limit_mb);
  if (limits.conservative < webkit_memory_pressure_settings_get_strict_threshold(s)) {
    webkit_memory_pressure_settings_set_conservative_threshold(s, limits.conservative);
    webkit_memory_pressure_settings_set_strict_threshold(s, limits.strict);
  } else {
    webkit_memory_pressure_settings_set_strict_threshold(s, limits.strict);
    webkit_memory_pressure_settings_set_conservative_threshold(s, limits.conservative);
  }
  webkit_memory_pressure_settings_set_poll_interval(s, limits.poll_seconds);
  return s;
}

WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data) {
  WebKitWebsiteDataManager* ephemeral = data ? nullptr : webkit_website_data_manager_new_ephemeral();
  WebKitMemoryPressureSettings* limits = new_memory_pressure_settings(web_process_memory_limits());
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                  data ? data : ephemeral, "memory-pressure-settings", limits,
                                                  nullptr));
  webkit_memory_pressure_settings_free(limits);
  if (ephemeral) g_object_unref(ephemeral);
  return context;
}

}  // namespace kv::shell::gtk
