#pragma once
// What a desktop's tray host sees of a StatusNotifierItem over D-Bus, shared by the tray's tests
// and the program's tray host (kv_tray_host): the watcher's interface and the rows of an item's menu.
#include <string>
#include <vector>

typedef struct _GVariant GVariant;

namespace kv::test {

// The introspection of org.kde.StatusNotifierWatcher, as a watcher exports it.
extern const char* const kWatcherXml;

struct MenuRow {
  int id;
  std::string label, type;
};

// The top-level rows of a com.canonical.dbusmenu GetLayout reply, in order.
std::vector<MenuRow> menu_rows(GVariant* layout_reply);

}  // namespace kv::test
