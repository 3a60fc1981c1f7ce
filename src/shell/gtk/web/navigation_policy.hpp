#pragma once
// Where a web view of ours may go: pages of the local origin only. Link clicks to web, e-mail and
// telephone addresses are handed to the opener instead; everything else is refused.
#include <webkit2/webkit2.h>

#include <string_view>

namespace kv::shell::gtk {

class GtkApp;

enum class NavigationVerdict { Allow, Open, Refuse };

// new_window: the request would open a new browsing context; user_link: a link the user clicked.
NavigationVerdict navigation_verdict(std::string_view uri, bool new_window, bool user_link);

void connect_navigation_policy(GtkApp& app, WebKitWebView* view);

}  // namespace kv::shell::gtk
