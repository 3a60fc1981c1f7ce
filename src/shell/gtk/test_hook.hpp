#pragma once
// Hooks for the GUI tests, built only with KV_TEST_HOOKS; in other builds they do nothing.
namespace kv::shell::gtk {
class GtkApp;
// After setup, before the loop runs.
void install_test_run_hooks(GtkApp& app);
}  // namespace kv::shell::gtk
