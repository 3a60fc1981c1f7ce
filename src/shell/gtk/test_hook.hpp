#pragma once
// Hooks for the GUI tests, built only with KV_TEST_HOOKS; in other builds they do nothing.
typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::shell::gtk {
class GtkApp;
// After setup, before the loop runs.
void install_test_run_hooks(GtkApp& app);
// With KV_TEST_WEBDRIVER=1: the web context accepts WebKitWebDriver's automation (through the
// inspector server that WEBKIT_INSPECTOR_SERVER names) and a session drives window `main`.
bool test_automation_requested();
void install_test_automation(GtkApp& app, WebKitWebContext* context);
}  // namespace kv::shell::gtk
