#pragma once
// The tray icon as the shell offers it: a picture, a tooltip, a menu of plain items and two
// callbacks. Shown as a StatusNotifierItem (src/tray/) or, where no StatusNotifier host runs,
// through the backend's fallback (XEmbed on GTK).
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
};

// Keeps its icon shown while it lives.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
};

// The backend's icon for desktops without a StatusNotifier host, registered by the backend in the
// state registry when it has one. `create` is called on the main thread.
struct TrayFallback {
  std::function<Result<std::unique_ptr<TrayIcon>>(const TrayIconSetup&)> create;
};

}  // namespace kv::shell
