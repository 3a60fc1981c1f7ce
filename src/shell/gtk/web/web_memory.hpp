#pragma once
// What the pages' web processes may keep: the memory-pressure settings the web context starts
// them with, so that a process holding more than a dashboard needs gives the rest back (freed
// heap pages, dropped caches) instead of keeping it all day in the tray.
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
typedef struct _WebKitMemoryPressureSettings WebKitMemoryPressureSettings;

namespace kv::shell::gtk {

struct MemoryPressureLimits {
  unsigned limit_mb = 0;    // the resident size the thresholds are fractions of
  double conservative = 0;  // above this fraction, non-critical memory is released at every poll
  double strict = 0;        // above this one, critical memory too (caches, compiled code, a full collection)
  double poll_seconds = 0;  // how often the process measures itself
};

// The settings of the pages' web processes.
MemoryPressureLimits web_process_memory_limits();

// A settings object holding `limits`, each threshold set in the order WebKit accepts it from the
// one before (it refuses a conservative threshold at or above the strict one, and the reverse).
WebKitMemoryPressureSettings* new_memory_pressure_settings(const MemoryPressureLimits& limits);

// The pages' web context over `data` (its persistent storage; null: an ephemeral one), its web
// processes started with web_process_memory_limits().
WebKitWebContext* new_web_context(WebKitWebsiteDataManager* data);

}  // namespace kv::shell::gtk
