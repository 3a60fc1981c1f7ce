/*
 * Trims the web views' context menus down to editing, spelling, formatting and copy-to-clipboard
 * actions. connect_context_menu_filter hooks a view's context-menu signal, and on_context_menu
 * runs filter_context_menu on each menu, then suppresses a menu that ends up empty.
 * filter_context_menu keeps the items that context_menu_action_kept allows and drops separators
 * that would lead, trail or repeat. In test builds, each filtered menu's item names are also
 * appended to a list attached to the view, which answer_context_menu_command returns for window
 * main. With a WebDriver session, the menu is then never shown.
 */
#include "shell/gtk/tray/context_menu.hpp"

#include <vector>

#ifdef KV_TEST_HOOKS
#include <string>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/windows/gtk_window.hpp"
#include "shell/gtk/test_hook.hpp"
#endif

namespace kv::shell::gtk {
namespace {

bool is_separator(WebKitContextMenuItem* item) { return webkit_context_menu_item_is_separator(item); }

#ifdef KV_TEST_HOOKS
// The key under which the list of offered menus hangs on a web view.
constexpr const char* kOfferedKey = "kv-context-menus-offered";
using Offered = std::vector<std::vector<std::string>>;

// Gives stock actions fixed names and any other action "action-" plus its number, so a test still
// sees an action that no case covers.
std::string item_name(WebKitContextMenuItem* item) {
  if (is_separator(item)) return "separator";
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "open-link";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "open-link-in-new-window";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return "download-link";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "copy-link";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: return "open-image-in-new-window";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return "download-image";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return "copy-image";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return "copy-image-url";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW: return "open-frame-in-new-window";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "stop";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "input-methods";
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "unicode";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return "spelling-guess";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspect-element";
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "insert-emoji";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "paste-as-plain-text";
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM: return "custom";
    default: return "action-" + std::to_string(int(webkit_context_menu_item_get_stock_action(item)));
  }
}

// What the view offers, after the filter, is what a test reads. With a WebDriver session the menu
// is not popped up (answers true), as its pointer grab would take the session's next clicks.
bool record_offered_menu(WebKitWebView* view, WebKitContextMenu* menu) {
  // The list is created on a view's first menu. g_object_set_data_full deletes it when the view is
  // finalized or the key is set again.
  auto* offered = static_cast<Offered*>(g_object_get_data(G_OBJECT(view), kOfferedKey));
  if (!offered) {
    offered = new Offered();
    g_object_set_data_full(G_OBJECT(view), kOfferedKey, offered, [](gpointer p) { delete static_cast<Offered*>(p); });
  }
  std::vector<std::string> names;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    names.push_back(item_name(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
  // Each menu adds one entry, so the list grows for the view's whole life and keeps menus in the
  // order they were opened.
  offered->push_back(std::move(names));
  return test_automation_requested();
}
#endif

// Filters before recording, so tests see what a user would. Returning TRUE tells WebKit the menu
// is handled and must not be shown.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  filter_context_menu(menu);
#ifdef KV_TEST_HOOKS
  if (record_offered_menu(view, menu)) return TRUE;
#else
  (void)view;
#endif
  // Nothing left to offer: no empty menu is shown.
  return webkit_context_menu_get_n_items(menu) == 0;
}
}  // namespace

// An allow list: any action not named here is removed from the menu.
bool context_menu_action_kept(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
    case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE:
    // Copies stay on the clipboard: nothing is opened or loaded.
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD: return true;
    // Everything else, also what a later WebKit adds, goes.
    default: return false;
  }
}

// Items are collected during the walk and removed afterwards, because removing them during the
// walk would change the list being iterated.
void filter_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> removed;
  WebKitContextMenuItem* previous_kept = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    // A separator is kept only directly after a kept item that is not a separator, so leading
    // separators and runs of them go. For example, [separator, copy, separator, separator, reload]
    // keeps copy and the first separator after it, and the trailing check below then removes that
    // separator, leaving [copy].
    bool keep = is_separator(item) ? previous_kept && !is_separator(previous_kept)
                                   : context_menu_action_kept(webkit_context_menu_item_get_stock_action(item));
    if (keep) {
      previous_kept = item;
    } else {
      removed.push_back(item);
    }
  }
  // A separator that ended up last among the kept items would trail the menu, so it is removed
  // too.
  if (previous_kept && is_separator(previous_kept)) removed.push_back(previous_kept);
  for (auto* item : removed) webkit_context_menu_remove(menu, item);
}

void connect_context_menu_filter(WebKitWebView* view) {
  // No user data is passed: the handler uses only the view and the menu.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

#ifdef KV_TEST_HOOKS
// Handles only kv_test_context_menus. It answers with the menus recorded for window main, oldest
// first, or with an empty array when main is gone or has opened no menu. Any other name returns
// false so the caller tries its next handler.
bool answer_context_menu_command(GtkApp& app, CommandCall& call) {
  if (call.name != "kv_test_context_menus") return false;
  nlohmann::ordered_json menus = nlohmann::ordered_json::array();
  if (auto main = app.shell_window("main"); main && main->alive())
    if (auto* offered = static_cast<Offered*>(g_object_get_data(G_OBJECT(main->web_view()), kOfferedKey)))
      menus = *offered;
  call.reply->resolve(std::move(menus));
  return true;
}
#endif

}  // namespace kv::shell::gtk
