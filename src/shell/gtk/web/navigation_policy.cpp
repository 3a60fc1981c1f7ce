/*
 * Decides where the web views may navigate. on_decide_policy, connected to each view's
 * decide-policy signal, takes the target URI, whether it opens a new window and whether it is a
 * user's link click, and follows navigation_verdict. Allow lets WebKit load it. Open ignores the
 * load and passes the URI to the app's opener if opener_scope accepts it. Refuse ignores it with a
 * warning.
 */
#include "shell/gtk/web/navigation_policy.hpp"

#include <string>

#include "shell/gtk/gtk_app.hpp"
#include "support/log.hpp"

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell::navigation";

std::string lower_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  // With no colon there is no scheme; the empty result matches no external scheme, so such a URI
  // is refused.
  if (colon == std::string_view::npos) return {};
  std::string s(uri.substr(0, colon));
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Responses are left to WebKit's default handling; only navigation and new-window decisions are
  // judged.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* app = static_cast<GtkApp*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  bool user_link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                   webkit_navigation_action_is_user_gesture(action);
  switch (navigation_verdict(target, new_window, user_link)) {
    case NavigationVerdict::Allow: webkit_policy_decision_use(decision); return TRUE;
    case NavigationVerdict::Open: {
      webkit_policy_decision_ignore(decision);
      // Without an opener_scope every link fails this check and is only logged; the navigation
      // stays ignored either way.
      Status allowed = app->config().opener_scope ? app->config().opener_scope(target) : fail("no opener scope");
      if (!allowed) {
        log::warn(kTarget, "link not opened: {}", allowed.error().chain());
        return TRUE;
      }
      if (Status s = app->opener().open_url(target); !s) log::warn(kTarget, "link not opened: {}", s.error().chain());
      return TRUE;
    }
    case NavigationVerdict::Refuse:
      log::warn(kTarget, "navigation away from the application refused: {}", target);
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  return FALSE;
}
}  // namespace

NavigationVerdict navigation_verdict(std::string_view uri, bool new_window, bool user_link) {
  // A page of the origin, or a blank or srcdoc frame, may load in place but never in a new window.
  if (uri.starts_with(kOrigin) || uri == "about:blank" || uri == "about:srcdoc")
    return new_window ? NavigationVerdict::Refuse : NavigationVerdict::Allow;
  auto scheme = lower_scheme(uri);
  bool external = scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
  // Example: a clicked link to HTTPS:... lowers to https and is opened, while the same link
  // followed by script in place is refused, as is a clicked file: URI.
  if (external && (new_window || user_link)) return NavigationVerdict::Open;
  return NavigationVerdict::Refuse;
}

void connect_navigation_policy(GtkApp& app, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
}

}  // namespace kv::shell::gtk
