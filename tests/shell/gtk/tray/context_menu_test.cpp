/*
 * Checks the tray's filtering of WebKit page context menus in two ways. The first tests
 * context_menu_action_kept against one list of actions that must stay and one that must go. The
 * second runs filter_context_menu over whole menus and compares what survives. The helper filtered
 * builds a real WebKitContextMenu from a vector of actions, filters it in place and reads the
 * items back, so each menu can be written and compared as a plain vector. The table cases expect
 * any separator left at either end, or doubled, to be dropped along with the items it stood
 * between.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/gtk/tray/context_menu.hpp"

using kv::shell::gtk::context_menu_action_kept;
using kv::shell::gtk::filter_context_menu;

namespace {
// NO_ACTION marks a separator in the action vectors on both sides. The helper builds a separator
// item wherever it appears and maps every separator read back to it, so it never becomes a stock
// item.
constexpr WebKitContextMenuAction kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// The actions left in the menu, a separator as NO_ACTION.
std::vector<WebKitContextMenuAction> filtered(const std::vector<WebKitContextMenuAction>& items) {
  // The menu lives only inside this helper and is released with g_object_unref once its surviving
  // items have been copied into the vector.
  WebKitContextMenu* menu = webkit_context_menu_new();
  // Items are appended in vector order, so position in the vector is position in the menu, and the
  // expected vectors can state where separators must remain.
  for (auto a : items)
    webkit_context_menu_append(menu, a == kSeparator ? webkit_context_menu_item_new_separator()
                                                     : webkit_context_menu_item_new_from_stock_action(a));
  // Filtering happens in place; what is read back below is exactly what the filter left.
  filter_context_menu(menu);
  std::vector<WebKitContextMenuAction> left;
  // Separators are tested first because their stock action is not what the comparison needs; they
  // come back as kSeparator so expected and actual vectors use the same encoding.
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    left.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                               : webkit_context_menu_item_get_stock_action(item));
  }
  g_object_unref(menu);
  return left;
}
}  // namespace

// The predicate is checked on its own here, while the next test checks how it combines with
// separator handling on whole menus.
TEST(ContextMenu, KeepsTheEditingItemsAndDropsEveryOneThatLeavesThePage) {
  // Actions that work on the page's own content or copy something from it: editing, input methods,
  // spelling, text formatting and copy-to-clipboard.
  const std::vector<WebKitContextMenuAction> kept = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,
      WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
      WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
      WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
      WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
      WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU,
      WEBKIT_CONTEXT_MENU_ACTION_BOLD,
      WEBKIT_CONTEXT_MENU_ACTION_ITALIC,
      WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE,
      WEBKIT_CONTEXT_MENU_ACTION_OUTLINE,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD,
      WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD,
  };
  // Actions that navigate, open or download elsewhere, inspect or control media. CUSTOM and a
  // value not named among the kept ones must also be refused, so anything outside the kept list is
  // dropped rather than kept by default.
  const std::vector<WebKitContextMenuAction> dropped = {
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
      WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
      WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS,
      WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP,
      WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY,
      WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE,
      WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
      WEBKIT_CONTEXT_MENU_ACTION_CUSTOM,  // an application's own item: none of ours is offered
      WebKitContextMenuAction(WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT + 1),  // one a later WebKit adds
  };
  // Streaming the action prints its numeric value, which names the failing action in the output.
  for (auto a : kept) EXPECT_TRUE(context_menu_action_kept(a)) << a;
  for (auto a : dropped) EXPECT_FALSE(context_menu_action_kept(a)) << a;
}

// Each menu is one WebKit might offer in a given place, and the expected result shows items and
// separators together.
TEST(ContextMenu, FilteredMenusKeepTheirEditingItemsWithoutStraySeparators) {
  // Short aliases keep each case on one readable line.
  constexpr auto back = WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, forward = WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                 stop = WEBKIT_CONTEXT_MENU_ACTION_STOP, reload = WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                 cut = WEBKIT_CONTEXT_MENU_ACTION_CUT, copy = WEBKIT_CONTEXT_MENU_ACTION_COPY,
                 paste = WEBKIT_CONTEXT_MENU_ACTION_PASTE, del = WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                 all = WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, emoji = WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
                 inspect = WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, open = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                 open_new = WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
                 download = WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
                 copy_link = WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                 guess = WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, learn = WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING;
  using Menu = std::vector<WebKitContextMenuAction>;
  // what labels the case in failure output, offered is the menu before filtering and left is the
  // menu expected after it.
  struct Case {
    const char* what;
    Menu offered, left;
  } cases[] = {
      {"over the page", {back, forward, stop, reload}, {}},
      {"over the page, inspectable", {back, forward, reload, kSeparator, inspect}, {}},
      {"over a text field",
       {cut, copy, paste, del, kSeparator, all, kSeparator, emoji},
       {cut, copy, paste, del, kSeparator, all, kSeparator, emoji}},
      {"over selected text", {copy, kSeparator, back, forward, stop, reload, kSeparator, inspect}, {copy}},
      {"over a link", {open, open_new, download, copy_link, kSeparator, back, kSeparator, inspect}, {copy_link}},
      {"over a misspelt word",
       {guess, guess, kSeparator, learn, kSeparator, kSeparator, cut, copy, paste},
       {guess, guess, kSeparator, learn, kSeparator, cut, copy, paste}},
      {"separators only at the ends", {kSeparator, reload, kSeparator, copy, kSeparator}, {copy}},
  };
  // For "over selected text", removing navigation and inspect leaves copy, separator, separator,
  // which collapses to just copy. In "separators only at the ends", dropping reload leaves
  // separator, separator, copy, separator, and trimming both ends leaves copy. The misspelt-word
  // case keeps one of its two adjacent separators.
  for (const auto& c : cases) EXPECT_EQ(filtered(c.offered), c.left) << c.what;
}
