#pragma once
// The page bridge of one web view: the user script, the "kv" message handler with reply, the
// envelope every answer travels in, and the delivery of event records as JSON values.
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "shell/gtk/bridge/page_events.hpp"

namespace kv::shell::gtk {

class GtkApp;
class GtkShellWindow;

inline constexpr const char* kMessageHandler = "kv";

// The script run at document start in the top frame: presence flag, window label, callback
// registry; it also binds the handler to `token`, so that calls from other frames are told apart.
std::string bridge_user_script(const std::string& label, const std::string& token);

// The envelopes as the page reads them.
std::string ok_envelope(const nlohmann::ordered_json& value);
std::string error_envelope(const std::string& text);

// Whether a message from this web view may reach the shell: a page of the local origin in its
// top frame, carrying the window's token. On success `call` holds {cmd, args}.
bool accept_message(const std::string& view_uri, const std::string& token, nlohmann::json message, nlohmann::json& call,
                    std::string& refusal);

// Connects the handler to the window's content manager and adds the user script; answers the
// signal handler id (to be disconnected before the window object goes).
gulong install_bridge(GtkApp& app, GtkShellWindow& window, WebKitUserContentManager* manager);

// Runs `body` in the page with `arguments` (a{sv}): a floating reference is taken over and released
// once the call is made, a reference of the caller's is left to it. `done` (by default: logs a
// failed delivery) gets the call's result.
void call_page_function(WebKitWebView* view, const char* body, GVariant* arguments, GAsyncReadyCallback done = nullptr,
                        gpointer data = nullptr);

// Runs the page's deliver(handler, json) with the record as a JSON text argument; `done` as for
// call_page_function.
void deliver_record(WebKitWebView* view, int handler, const std::string& record_json,
                    GAsyncReadyCallback done = nullptr, gpointer data = nullptr);

// The JSON text of several deliveries, in their order: [[handler, record], ...].
std::string deliveries_json(const std::vector<PageEvents::Delivery>& deliveries);
// Runs the page's deliverAll(json) once for all of them, with deliveries_json as the argument.
void deliver_records(WebKitWebView* view, const std::vector<PageEvents::Delivery>& deliveries,
                     GAsyncReadyCallback done = nullptr, gpointer data = nullptr);
// Ends a delivery call made with a `done` of the caller's: its result released, a failure logged.
void finish_delivery(GObject* view, GAsyncResult* result);

}  // namespace kv::shell::gtk
