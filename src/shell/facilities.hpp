#pragma once
#include <functional>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace kv::shell {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a native notification; an error when no notification service answers.
  virtual Status show(const std::string& title, const std::string& body) = 0;
  // Shows it without making the caller wait; `done` receives the outcome, possibly on another
  // thread. Notifiers that talk to a bus override it so that no runtime worker waits on one.
  virtual void show_async(std::string title, std::string body, std::function<void(Status)> done) {
    done(show(title, body));
  }
};

// The per-user launch-at-login entry.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Asks for a folder; the callback gets the chosen path or none (cancelled).
  virtual void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) = 0;
  // A non-blocking message box.
  virtual void message(const std::string& title, const std::string& text, const std::string& kind) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an http, https, mailto or tel address with the user's default handler.
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace kv::shell
