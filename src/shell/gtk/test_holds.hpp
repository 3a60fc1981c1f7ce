#pragma once
// Test builds only: points of a page's start-up where the program waits until the test says go,
// so that a GUI test can send an event at a chosen moment of the page's load. In other builds
// nothing is ever held.
#include "shell/hooks.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace kv::shell::gtk {
class GtkApp;
// Reads KV_TEST_HOLD once, before the first window is built.
void install_test_holds(GtkApp& app);
// True when the asset request is kept (answered on release).
bool hold_asset_request(GtkApp& app, WebKitURISchemeRequest* request);
// True when the page call is kept (dispatched on release).
bool hold_page_call(GtkApp& app, CommandCall& call);
// The test commands kv_test_held, kv_test_release and kv_test_clock; false for other names.
bool answer_hold_command(GtkApp& app, CommandCall& call);
}  // namespace kv::shell::gtk
