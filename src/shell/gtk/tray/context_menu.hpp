#pragma once
// The web views' context menu: the editing items (cut, copy, paste, delete, select all, spelling,
// input methods) stay; every item that navigates, reloads, stops a load, downloads, inspects or
// opens something in a new window goes. A page is left only through its own controls, so a
// sign-in waiting for its answer cannot be followed by a fresh form the page never offered.
#include <webkit2/webkit2.h>

#include "shell/hooks.hpp"

namespace kv::shell::gtk {

class GtkApp;

bool context_menu_action_kept(WebKitContextMenuAction action);
// Removes the items not kept, then the separators left at either end or next to another.
void filter_context_menu(WebKitContextMenu* menu);
void connect_context_menu_filter(WebKitWebView* view);

#ifdef KV_TEST_HOOKS
// Test builds: the test command kv_test_context_menus answers the menus window `main`'s view has
// offered, oldest first, each as the names of its items after the filter; false for other names.
bool answer_context_menu_command(GtkApp& app, CommandCall& call);
#endif

}  // namespace kv::shell::gtk
