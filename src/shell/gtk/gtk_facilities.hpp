#pragma once
// The desktop facilities on GTK: folder picker and message boxes, the URL opener (GIO) and
// native notifications (libnotify). Dialogs belong on the main thread.
#include <functional>
#include <string>

#include "shell/facilities.hpp"

typedef struct _GtkWindow GtkWindow;

namespace kv::shell::gtk {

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

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  // Connects to the notification library; called when the notification plugin starts.
  Status init();
  Status show(const std::string& title, const std::string& body) override;

 private:
  std::string app_name_;
  bool ready_ = false;
};

}  // namespace kv::shell::gtk
