#pragma once
// The grant gate for the shell's own operations ("plugin:<module>|<command>") and the scopes
// that the opener and the http module read. Constant after start.
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kv::config {

struct GrantEntry {
  bool local_pages_only;                       // the calling page must be one of ours
  std::span<const std::string_view> windows;   // window label patterns
  std::span<const std::string_view> webviews;  // web-view label patterns
};

// Every granted command key, sorted; each with its grant entries.
struct GrantTable {
  std::span<const std::string_view> keys;
  std::span<const GrantEntry> entries;  // one per key (this application has one grant set)
  bool contains(std::string_view key) const;
  const GrantEntry* find(std::string_view key) const;
};

struct ModuleScopes {
  std::span<const std::string_view> opener_allow;  // URL patterns; "*" matches any rest
  std::span<const std::string_view> http_allow;    // empty: every fetch refused
};

const GrantTable& grant_table();
const ModuleScopes& module_scopes();

// The gate the shell runs before anything else happens to a page's call. Names without
// "plugin:" pass (they go to the core's dispatcher). A refusal carries the text the page's
// promise is rejected with: "Command <name> not allowed by ACL".
Status check_command_access(std::string_view name, std::string_view window_label, std::string_view webview_label,
                            bool local_page);

// The opener's scope check for open_url; refusal text "Not allowed to open url <url>".
Status check_opener_url(std::string_view url);
// The http module's scope check for a page's fetch; refusal text
// "url not allowed on the configured scope: <url>".
Status check_http_url(std::string_view url);

}  // namespace kv::config
