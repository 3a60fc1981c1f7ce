#pragma once
// Native notifications through libnotify. The library and its bus connection live on a thread
// of their own: nobody else waits on the notification server.
#include <memory>
#include <string>

#include "shell/facilities.hpp"
#include "shell/glib_thread.hpp"

namespace kv::notifications {

class LibnotifyNotifier final : public shell::Notifier {
 public:
  // Starts the thread and initialises the library on it with the application's name. Each
  // notification names the desktop entry `app_id` and the icon of that name, so the server shows
  // the program's own name and icon (the install step puts both there).
  LibnotifyNotifier(std::string app_name, std::string app_id);
  ~LibnotifyNotifier() override;

  // Waits for the outcome: for callers outside the async runtime.
  Status show(const std::string& title, const std::string& body) override;
  // `done` runs on the notifier's thread.
  void show_async(std::string title, std::string body, std::function<void(Status)> done) override;

 private:
  std::string app_id_;
  shell::GlibThread thread_;
  bool initialised_ = false;  // touched only on thread_
};

// The body as notification servers read it: markup, so outside text is escaped.
std::string notification_markup(std::string_view text);

}  // namespace kv::notifications
