#pragma once
// The desktop facilities on GTK: folder picker and message boxes (main thread only) and the URL
// opener (GIO).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "shell/facilities.hpp"

typedef struct _GtkWindow GtkWindow;

namespace kv::shell::gtk {

// What a message box shows of a text: its first `max_lines` lines (at least one) and at most
// `max_bytes` bytes in all, cut at a character boundary with "…" in place of the rest (counted in `max_bytes`). GTK
// lays a box's text out on the main thread in time that grows with its length and its lines (a page's alert of a long
// error body froze the window for a minute), so a box shows what it can read out at once.
std::string shown_text(std::string_view text, std::size_t max_bytes, std::size_t max_lines);

// The bounds of a box's text and of its title (shown by the window manager, on one line).
inline constexpr std::size_t kMessageBytes = 1000;
inline constexpr std::size_t kMessageLines = 20;
inline constexpr std::size_t kTitleBytes = 200;

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(std::string default_title) : default_title_(std::move(default_title)) {}
  void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override;
  void message(const std::string& title, const std::string& text, const std::string& kind) override;
  // The window the next dialog belongs to (may be null).
  void set_parent(GtkWindow* parent) { parent_ = parent; }

 private:
  std::string default_title_;
  GtkWindow* parent_ = nullptr;
};

// Opens addresses with the user's default handler through GIO; never a command line.
class GioOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
};

// Until the notification plugin has installed the real one: every show fails, and says why.
class NoNotifier final : public Notifier {
 public:
  Status show(const std::string&, const std::string&) override {
    return fail("no notification facility is registered");
  }
};

}  // namespace kv::shell::gtk
