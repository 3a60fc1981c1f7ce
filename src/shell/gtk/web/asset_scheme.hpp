#pragma once
// The app:// scheme: every request to app://localhost/ is answered from the embedded assets.
#include <webkit2/webkit2.h>

namespace kv::shell::gtk {
class GtkApp;
// Registers the scheme on the context and marks it secure (the pages are a secure context).
void register_asset_scheme(GtkApp& app, WebKitWebContext* context);
// Answers one request of the scheme from the embedded assets.
void serve_asset_request(GtkApp& app, WebKitURISchemeRequest* request);
}  // namespace kv::shell::gtk
