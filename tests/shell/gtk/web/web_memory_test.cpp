#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/web/web_memory.hpp"

using kv::shell::gtk::MemoryPressureLimits;
using kv::shell::gtk::new_memory_pressure_settings;
using kv::shell::gtk::web_process_memory_limits;

namespace {

MemoryPressureLimits read_back(const MemoryPressureLimits& asked) {
  WebKitMemoryPressureSettings* s = new_memory_pressure_settings(asked);
  MemoryPressureLimits got{webkit_memory_pressure_settings_get_memory_limit(s),
                           webkit_memory_pressure_settings_get_conservative_threshold(s),
                           webkit_memory_pressure_settings_get_strict_threshold(s),
                           webkit_memory_pressure_settings_get_poll_interval(s)};
  webkit_memory_pressure_settings_free(s);
  return got;
}

}  // namespace

// WebKit refuses (keeping its default) a conservative threshold at or above the strict one and a
// strict one at or below the conservative one: every pair is taken whichever side of WebKit's
// defaults (0.33 and 0.5) it lies, and the web processes' own limits are taken as they stand.
TEST(WebMemory, WebKitKeepsEveryThresholdAsked) {
  const MemoryPressureLimits cases[] = {
      web_process_memory_limits(),
      {800, 0.1, 0.2, 5},   // strict below the default conservative
      {800, 0.6, 0.8, 20},  // conservative above the default strict
      {2000, 0.4, 0.45, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit_mb << " " << c.conservative << " " << c.strict);
    const MemoryPressureLimits got = read_back(c);
    EXPECT_EQ(got.limit_mb, c.limit_mb);
    EXPECT_DOUBLE_EQ(got.conservative, c.conservative);
    EXPECT_DOUBLE_EQ(got.strict, c.strict);
    EXPECT_DOUBLE_EQ(got.poll_seconds, c.poll_seconds);
  }
}
