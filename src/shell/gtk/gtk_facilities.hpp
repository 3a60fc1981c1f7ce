#pragma once
// The desktop facilities on GTK: folder picker and message boxes (main thread only) and the URL
// opener (GIO).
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

// Until the notification plugin has installed the real one: every show fails, and says why.
class NoNotifier final : public Notifier {
 public:
  Status show(const std::string&, const std::string&) override {
    return fail("no notification facility is registered");
  }
};

}  // namespace kv::shell::gtk
