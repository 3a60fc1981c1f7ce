/*
 * Tests the command access list. It checks the grant table of plugin commands and
 * check_command_access, which decides by command name, window label, webview label and whether the
 * page is local. It also checks the URL scopes for the opener and http modules. Refusals are
 * compared by the full text of their error chain, so the message wording is part of the contract.
 * Granted keys have the form "plugin:<module>|<command>". Names outside that prefix are not looked
 * up in the table.
 */
#include "config/grants.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kv::config {
namespace {

// Asks about `name` for the main window's local page and returns "allowed" or the refusal text, so
// a single string comparison checks both the outcome and the message.
std::string refusal(std::string_view name) {
  auto s = check_command_access(name, "main", "main", true);
  return s ? std::string("allowed") : s.error().chain();
}

TEST(Grants, TableHoldsExactlyTheGrantedKeys) {
  const GrantTable& t = grant_table();
  // 148 keys, 148 entries and 148 distinct keys together rule out duplicates in the table.
  ASSERT_EQ(t.keys.size(), 148u);
  ASSERT_EQ(t.entries.size(), 148u);
  std::set<std::string_view> unique(t.keys.begin(), t.keys.end());
  EXPECT_EQ(unique.size(), 148u);
  std::map<std::string, int> per_module;
  for (std::string_view key : t.keys) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    auto bar = key.find('|');
    ASSERT_NE(bar, std::string_view::npos) << key;
    // The module is the text between the seven-character "plugin:" prefix and the bar; for
    // "plugin:window|show" the bar is at 13, so substr(7, 6) gives "window".
    ++per_module[std::string(key.substr(7, bar - 7))];
    const GrantEntry* e = t.find(key);
    ASSERT_NE(e, nullptr);
    // Every entry is limited to local pages, names exactly the windows "main" and "live-overlay",
    // and lists no webviews.
    EXPECT_TRUE(e->local_pages_only);
    EXPECT_EQ(std::set<std::string_view>(e->windows.begin(), e->windows.end()),
              (std::set<std::string_view>{"live-overlay", "main"}));
    EXPECT_TRUE(e->webviews.empty());
  }
  // The per-module counts add up to 148, the table size checked above; window alone holds 41 of
  // them.
  const std::map<std::string, int> expected = {
      {"app", 8},       {"event", 4}, {"image", 5},         {"menu", 22},   {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4},       {"window", 41}, {"autostart", 3},
      {"dialog", 3},    {"http", 5},  {"notification", 16}, {"opener", 2},  {"store", 14},
  };
  EXPECT_EQ(per_module, expected);
}

TEST(Grants, OperationsThePagesUseAreAllowedInBothWindows) {
  for (std::string_view label : {"main", "live-overlay"}) {
    for (std::string_view name :
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|is_maximized", "plugin:window|minimize",
          "plugin:window|toggle_maximize", "plugin:window|unmaximize", "plugin:window|close",
          "plugin:window|start_dragging", "plugin:window|set_min_size", "plugin:window|set_size",
          "plugin:window|center", "plugin:window|show", "plugin:window|hide", "plugin:dialog|open",
          "plugin:dialog|message", "plugin:opener|open_url", "plugin:http|fetch", "plugin:store|get"}) {
      // The same label is passed as both the window and the webview label, so each granted
      // operation is checked for each window.
      EXPECT_TRUE(check_command_access(name, label, label, true)) << label << " " << name;
    }
  }
}

TEST(Grants, OperationsOutsideTheGrantSetAreRefusedWithTheAclText) {
  for (std::string_view name :
       {"plugin:window|maximize", "plugin:window|unminimize", "plugin:window|set_position", "plugin:window|set_title",
        "plugin:window|set_decorations", "plugin:window|destroy", "plugin:window|start_resize_dragging",
        "plugin:webview|create_webview", "plugin:webview|set_webview_zoom", "plugin:app|app_hide",
        "plugin:app|default_window_icon", "plugin:opener|open_path", "plugin:window|", "plugin:", "plugin:nothing|here",
        "plugin:window|show ", "plugin:WINDOW|show"}) {
    // Matching is exact: a trailing space, an upper-case module, an empty command or an unknown
    // module gets the same refusal text as an ungranted command.
    EXPECT_EQ(refusal(name), "Command " + std::string(name) + " not allowed by ACL");
  }
}

// The window label decides and the webview label does not ("main" with webview "other" passes).
// Labels match exactly, so "Main", "main-2" and "" are refused. A non-local page is refused even
// in a granted window.
TEST(Grants, LabelsAndLocalityDecide) {
  struct Case {
    std::string_view window, webview;
    bool local, allowed;
  } cases[] = {
      {"main", "main", true, true},
      {"live-overlay", "live-overlay", true, true},
      {"main", "other", true, true},
      {"settings", "settings", true, false},
      {"Main", "Main", true, false},
      {"main-2", "main-2", true, false},
      {"", "", true, false},
      {"main", "main", false, false},
      {"live-overlay", "live-overlay", false, false},
  };
  for (const Case& c : cases) {
    auto s = check_command_access("plugin:window|show", c.window, c.webview, c.local);
    EXPECT_EQ(s.has_value(), c.allowed) << c.window << " local=" << c.local;
    if (!s) {
      EXPECT_EQ(s.error().chain(), "Command plugin:window|show not allowed by ACL");
    }
  }
}

TEST(Grants, ApplicationCommandsGoStraightToTheDispatcher) {
  // Names outside the "plugin:" namespace, "plugins:x" among them, are allowed in any window and
  // from non-local pages as well, so the access check hands them straight to the dispatcher.
  for (std::string_view name : {"cmd_get_settings", "cmd_force_sync", "anything", "plugins:x"}) {
    EXPECT_TRUE(check_command_access(name, "main", "main", true)) << name;
    EXPECT_TRUE(check_command_access(name, "other", "other", false)) << name;
  }
}

TEST(Grants, OpenerScopeTakesWebMailAndTelephoneAddressesOnly) {
  const ModuleScopes& scopes = module_scopes();
  ASSERT_EQ(scopes.opener_allow.size(), 4u);
  EXPECT_EQ(scopes.opener_allow[0], "mailto:*");
  EXPECT_EQ(scopes.opener_allow[1], "tel:*");
  EXPECT_EQ(scopes.opener_allow[2], "http://*");
  EXPECT_EQ(scopes.opener_allow[3], "https://*");
  for (std::string_view url : {"mailto:", "mailto:suporte@example.org", "tel:+5511999999999", "http://example.org",
                               "https://example.org/a?b=c", "https://"}) {
    EXPECT_TRUE(check_opener_url(url)) << url;
  }
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org", "HTTPS://example.org",
                               "app://localhost/index.html", "", "http:/x", " https://example.org"}) {
    auto s = check_opener_url(url);
    ASSERT_FALSE(s) << url;
    EXPECT_EQ(s.error().chain(), "Not allowed to open url " + std::string(url));
  }
}

TEST(Grants, EveryHttpFetchIsRefusedByItsEmptyScope) {
  // An empty http scope means no pattern can match, so every fetch is refused, the empty URL
  // included.
  EXPECT_TRUE(module_scopes().http_allow.empty());
  for (std::string_view url : {"https://example.org/", "http://127.0.0.1:8080/api", ""}) {
    auto s = check_http_url(url);
    ASSERT_FALSE(s) << url;
    EXPECT_EQ(s.error().chain(), "url not allowed on the configured scope: " + std::string(url));
  }
}

}  // namespace
}  // namespace kv::config
