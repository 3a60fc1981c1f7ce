/*
 * Answers whether a page may call one of the shell's own commands, and whether a URL lies in the
 * opener's or the http module's scope. The granted keys are sorted at compile time and paired by
 * position with one grant entry each, so a lookup is a binary search plus an index. The entry's
 * window and web-view label patterns, and the two URL scopes, are tested with a small glob matcher
 * where only "*" is special. All tables are constants with static storage, so the spans and
 * references handed out stay valid for the whole run.
 */
#include "config/grants.hpp"

#include <algorithm>
#include <array>

namespace kv::config {
namespace {

// Only names with this prefix are gated; check_command_access passes every other name straight
// through.
constexpr std::string_view kPluginPrefix = "plugin:";

// The application's one grant set, resolved into command keys: the core modules' default sets,
// thirteen further window operations, and the default sets of the six plugins.
constexpr auto kGrantedKeys = [] {
  // The keys grouped by module as the grant set lists them, laid out by hand.
  // clang-format off
  std::array<std::string_view, 148> keys = {
      // app
      "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name",
      "plugin:app|register_listener", "plugin:app|remove_listener",
      "plugin:app|supports_multiple_windows", "plugin:app|version", "plugin:app|shell_version",
      // event
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      // image
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      // menu
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
      "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      // path
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname",
      "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
      "plugin:path|resolve_directory",
      // resources
      "plugin:resources|close",
      // tray
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
      "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      // webview
      "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position", "plugin:webview|webview_size",
      // window: its default set
      "plugin:window|activity_name", "plugin:window|available_monitors",
      "plugin:window|current_monitor", "plugin:window|cursor_position",
      "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
      "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
      "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
      "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
      "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
      "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
      "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|theme",
      "plugin:window|title",
      // window: further operations
      "plugin:window|center", "plugin:window|close", "plugin:window|create", "plugin:window|hide",
      "plugin:window|minimize", "plugin:window|set_focus", "plugin:window|set_ignore_cursor_events",
      "plugin:window|set_min_size", "plugin:window|set_size", "plugin:window|show",
      "plugin:window|start_dragging", "plugin:window|toggle_maximize", "plugin:window|unmaximize",
      // autostart
      "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
      // dialog
      "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save",
      // http
      "plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body",
      "plugin:http|fetch_read_body", "plugin:http|fetch_send",
      // notification
      "plugin:notification|batch", "plugin:notification|cancel",
      "plugin:notification|check_permissions", "plugin:notification|create_channel",
      "plugin:notification|delete_channel", "plugin:notification|get_active",
      "plugin:notification|get_pending", "plugin:notification|is_permission_granted",
      "plugin:notification|list_channels", "plugin:notification|notify",
      "plugin:notification|permission_state", "plugin:notification|register_action_types",
      "plugin:notification|register_listener", "plugin:notification|remove_active",
      "plugin:notification|request_permission", "plugin:notification|show",
      // opener
      "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
      // store
      "plugin:store|clear", "plugin:store|delete", "plugin:store|entries", "plugin:store|get",
      "plugin:store|get_store", "plugin:store|has", "plugin:store|keys", "plugin:store|length",
      "plugin:store|load", "plugin:store|reload", "plugin:store|reset", "plugin:store|save",
      "plugin:store|set", "plugin:store|values",
  };
  // clang-format on
  std::sort(keys.begin(), keys.end());
  // Sorted at compile time so GrantTable::find can binary-search without the list being typed in
  // order. The array size must equal the number of keys listed: too many fails to compile, and too
  // few leaves empty keys, which sort first and, if there are two or more, trip the duplicate
  // check below.
  return keys;
}();
// Equal keys are adjacent once sorted, so this one pass finds any duplicate and stops the build.
static_assert(std::adjacent_find(kGrantedKeys.begin(), kGrantedKeys.end()) == kGrantedKeys.end(),
              "a granted key is listed twice");

// Neither pattern holds "*", so each matches only that exact window label.
constexpr std::array<std::string_view, 2> kGrantWindows = {"live-overlay", "main"};
// Calls pass only from a local page in one of the two windows; the empty web-view list matches no
// label, so it never grants on its own.
constexpr GrantEntry kLocalGrant{true, kGrantWindows, {}};
// Same length as kGrantedKeys and the same entry at every index, which keeps find's position-based
// lookup in range for every key.
constexpr auto kEntries = [] {
  std::array<GrantEntry, kGrantedKeys.size()> entries{};
  entries.fill(kLocalGrant);
  return entries;
}();

constexpr std::array<std::string_view, 4> kOpenerAllow = {"mailto:*", "tel:*", "http://*", "https://*"};

// Spans over the constexpr arrays above, which live for the whole program.
const GrantTable kGrantTable{kGrantedKeys, kEntries};
// The http scope is left empty, so check_http_url refuses every URL.
const ModuleScopes kModuleScopes{kOpenerAllow, {}};

// A label pattern: "*" matches any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  // p and t walk pattern and text; star holds the last "*" seen and mark the text position that
  // star's run currently ends at.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    // A "*" first tries to match nothing; the text position is remembered so the run can grow
    // later.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      // A literal character matches only itself.
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a "*", the star absorbs one more text character and the pattern after
      // it is retried from there.
      p = star + 1;
      t = ++mark;
    } else {
      // A mismatch with no earlier "*" cannot be rescued.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_match(std::span<const std::string_view> patterns, std::string_view text) {
  // An empty pattern list matches nothing, because std::any_of over an empty range is false.
  return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view p) { return glob_match(p, text); });
}

}  // namespace

const GrantEntry* GrantTable::find(std::string_view key) const {
  // Valid only because keys are sorted; lower_bound yields the first key not less than the one
  // sought.
  auto it = std::lower_bound(keys.begin(), keys.end(), key);
  // lower_bound may land on a larger key, so equality is checked before the position is used.
  if (it == keys.end() || *it != key) return nullptr;
  // Entries are paired with keys by index, so entries must be at least as long as keys.
  return &entries[static_cast<size_t>(it - keys.begin())];
}

bool GrantTable::contains(std::string_view key) const { return find(key) != nullptr; }

// Both return references to the static tables, valid for the program's life.
const GrantTable& grant_table() { return kGrantTable; }
const ModuleScopes& module_scopes() { return kModuleScopes; }

Status check_command_access(std::string_view name, std::string_view window_label, std::string_view webview_label,
                            bool local_page) {
  // For example "get_config" passes here unchecked, while "plugin:window|close" goes on to the
  // table.
  if (!name.starts_with(kPluginPrefix)) return ok();
  if (const GrantEntry* entry = kGrantTable.find(name)) {
    // An entry marked local_pages_only refuses every page that is not local, whatever the window.
    bool context_ok = local_page || !entry->local_pages_only;
    // For example "plugin:window|close" from a local page in window "main" passes, while the same
    // call from a window labelled "settings" is refused.
    if (context_ok && (any_match(entry->windows, window_label) || any_match(entry->webviews, webview_label))) {
      return ok();
    }
  }
  // An unknown key, a page that is not local and an unmatched label all get this same text.
  return fail("Command " + std::string(name) + " not allowed by ACL");
}

Status check_opener_url(std::string_view url) {
  // The URL is matched whole against each pattern, so "mailto:a@b" passes.
  if (any_match(kModuleScopes.opener_allow, url)) return ok();
  return fail("Not allowed to open url " + std::string(url));
}

Status check_http_url(std::string_view url) {
  // With http_allow empty, any_match is false and this always falls through to the refusal.
  if (any_match(kModuleScopes.http_allow, url)) return ok();
  return fail("url not allowed on the configured scope: " + std::string(url));
}

}  // namespace kv::config
