#pragma once
// The tray icon as the shell offers it: a picture, a tooltip, a menu of plain items and two
// callbacks. Shown as a StatusNotifierItem (src/tray/) or, where no StatusNotifier watcher runs,
// through the backend's fallback (XEmbed on GTK under X11).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace kv::shell {

// 8-bit RGBA, rows from the top.
struct TrayImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct TrayMenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  bool separator() const { return id.empty(); }
};

// A menu of enabled items without accelerators; each item gets its id when it is appended.
class TrayMenu {
 public:
  std::string append_item(std::string text) {
    std::string id = "item-" + std::to_string(++last_id_);
    entries_.push_back({id, std::move(text)});
    return id;
  }
  void append_separator() { entries_.push_back({}); }
  const std::vector<TrayMenuEntry>& entries() const { return entries_; }

 private:
  std::vector<TrayMenuEntry> entries_;
  unsigned last_id_ = 0;
};

enum class TrayButton { Left, Middle, Right };
enum class TrayButtonState { Up, Down };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

struct TrayIconSetup {
  std::string id;
  TrayImage icon;
  std::string tooltip;
  TrayMenu menu;
  // Called on whatever thread the backend serves the icon from; receivers post to the main thread.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
  // A host without a menu of its own asks for the menu at a point of the screen (ContextMenu).
  std::function<void(int x, int y)> on_context_menu;
  // Whether a tray host shows the icon, at the start and at every change (any thread).
  std::function<void(bool shown)> on_shown;
};

// Keeps its icon shown while it lives.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// What the backend adds to the tray, registered by it in the state registry. Main thread.
struct TrayBackend {
  // The icon for desktops without a StatusNotifier watcher; empty where such an icon would show
  // nowhere (XEmbed has no place on Wayland).
  std::function<Result<std::unique_ptr<TrayIcon>>(const TrayIconSetup&)> create_fallback;
  // Shows `menu` near (x, y) of the screen; a chosen item's id goes to `on_choice`.
  std::function<void(const TrayMenu& menu, int x, int y, std::function<void(const std::string&)> on_choice)> popup_menu;
};

// Whether the tray icon can be seen now; registered by the tray, read by the close rule. With none
// registered, no icon is known to be seen.
struct TrayPresence {
  std::atomic<bool> shown{false};
};

}  // namespace kv::shell
