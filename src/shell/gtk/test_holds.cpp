#include "shell/gtk/test_holds.hpp"

#ifdef KV_TEST_HOOKS
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk/web/asset_scheme.hpp"
#include "shell/gtk/gtk_app.hpp"
#endif

namespace kv::shell::gtk {

#ifndef KV_TEST_HOOKS
void install_test_holds(GtkApp&) {}
bool hold_asset_request(GtkApp&, WebKitURISchemeRequest*) { return false; }
bool hold_page_call(GtkApp&, CommandCall&) { return false; }
bool answer_hold_command(GtkApp&, CommandCall&) { return false; }
#else
namespace {
// KV_TEST_HOLD lists, separated by commas, what waits until the page script calls
// kv_test_release:
//   asset:<path prefix>     requests for assets whose path starts so ("asset:/overlay.html")
//   listen:<label>:<event>  the page of window <label> calling plugin:event|listen for <event>
// kv_test_held answers how many requests and calls wait now; kv_test_clock answers the
// machine's monotonic clock in milliseconds, the clock other test processes stamp with too.
// Holds take effect once: after the release nothing waits any more.
// Apart from them, kv_test_defer {value, ms} answers its value only once `ms` milliseconds have
// passed: an answer that comes late.
constexpr const char* kHoldVariable = "KV_TEST_HOLD";

struct TestHolds {
  std::vector<std::string> asset_prefixes;
  std::vector<std::pair<std::string, std::string>> listens;  // window label, event
  bool released = false;
  std::vector<WebKitURISchemeRequest*> requests;
  std::vector<CommandCall> calls;
};

std::shared_ptr<TestHolds> holds_of(GtkApp& app) {
  auto h = app.state<TestHolds>();
  return h && !h->released ? h : nullptr;
}

double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

void release(GtkApp& app, TestHolds& h) {
  h.released = true;
  auto requests = std::move(h.requests);
  auto calls = std::move(h.calls);
  for (auto* r : requests) {
    serve_asset_request(app, r);
    g_object_unref(r);
  }
  for (auto& c : calls) app.dispatch(std::move(c));
}
}  // namespace

void install_test_holds(GtkApp& app) {
  const char* holds = std::getenv(kHoldVariable);
  if (!holds || !*holds) return;
  auto h = std::make_shared<TestHolds>();
  std::stringstream in(holds);
  for (std::string item; std::getline(in, item, ',');) {
    if (item.starts_with("asset:")) {
      h->asset_prefixes.push_back(item.substr(6));
    } else if (item.starts_with("listen:")) {
      auto rest = item.substr(7);
      auto colon = rest.find(':');
      if (colon != std::string::npos) h->listens.emplace_back(rest.substr(0, colon), rest.substr(colon + 1));
    }
  }
  app.manage(std::move(h));
}

bool hold_asset_request(GtkApp& app, WebKitURISchemeRequest* request) {
  auto h = holds_of(app);
  if (!h) return false;
  const char* p = webkit_uri_scheme_request_get_path(request);
  std::string path = p ? p : "";
  for (const auto& prefix : h->asset_prefixes) {
    if (!path.starts_with(prefix)) continue;
    h->requests.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    return true;
  }
  return false;
}

bool hold_page_call(GtkApp& app, CommandCall& call) {
  auto h = holds_of(app);
  if (!h || call.name != "plugin:event|listen") return false;
  auto e = call.args.find("event");
  const std::string event = e != call.args.end() && e->is_string() ? e->get<std::string>() : std::string();
  for (const auto& [label, name] : h->listens) {
    if (label != call.window_label || name != event) continue;
    h->calls.push_back(std::move(call));
    return true;
  }
  return false;
}

bool answer_hold_command(GtkApp& app, CommandCall& call) {
  if (call.name == "kv_test_clock") {
    call.reply->resolve(monotonic_ms());
    return true;
  }
  if (call.name == "kv_test_held") {
    auto h = holds_of(app);
    call.reply->resolve(h ? h->requests.size() + h->calls.size() : 0);
    return true;
  }
  if (call.name == "kv_test_defer") {
    // Answered from the loop once `ms` have passed, as a command body that ends late answers.
    const auto ms = call.args.value("ms", 0u);
    auto* kept = new CommandCall(std::move(call));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<CommandCall*>(data);
          c->reply->resolve(nlohmann::ordered_json(c->args.value("value", nlohmann::json())));
          return G_SOURCE_REMOVE;
        },
        kept, [](gpointer data) { delete static_cast<CommandCall*>(data); });
    return true;
  }
  if (call.name == "kv_test_release") {
    if (auto h = holds_of(app)) release(app, *h);
    call.reply->resolve(nullptr);
    return true;
  }
  return false;
}
#endif

}  // namespace kv::shell::gtk
