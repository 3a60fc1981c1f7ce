#pragma once
// What the program hands the shell: the setup hook, the command hook (the core's dispatcher),
// the window-event hook, and plugins that the shell initialises in their order of registration.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support/result.hpp"

namespace kv::shell {

class App;
class Window;

// The answer handle of one page call. Exactly one of resolve/reject takes effect (later calls are
// ignored); callable from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  // The answer keeps the key order it is given (records such as AuthResult rely on it).
  virtual void resolve(nlohmann::ordered_json value) = 0;
  virtual void reject(std::string text) = 0;
};
using ReplyPtr = std::shared_ptr<Reply>;

struct CommandCall {
  std::string name;
  nlohmann::json args;  // always an object
  std::string window_label;
  ReplyPtr reply;
};

enum class WindowEventKind { CloseRequested, Resized, Destroyed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind, int width = 0, int height = 0)
      : kind_(kind), width_(width), height_(height) {}
  WindowEventKind kind() const { return kind_; }
  // Logical size after a resize.
  int width() const { return width_; }
  int height() const { return height_; }
  // Keeps the window open after a close request.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  int width_, height_;
  bool close_prevented_ = false;
};

// Called once on the main thread when the event loop is ready (after window `main` exists).
using SetupHook = std::function<Status(App&)>;
// Called on the main thread for every application command; false: the name is not handled
// (the shell rejects the call). A handled call is answered through its reply exactly once.
using CommandHook = std::function<bool(App&, CommandCall)>;
// Called on the main thread for every event of every window.
using WindowEventHook = std::function<void(App&, Window&, WindowEvent&)>;

struct Hooks {
  SetupHook setup;
  CommandHook command;
  WindowEventHook window_event;
};

// A shell plugin: initialised while the application is built (a failure ends the build), and
// answering the page operations "plugin:<name>|<command>" it lists.
using PluginCommand = std::function<void(App&, const CommandCall&)>;
struct Plugin {
  std::string name;
  std::function<Status(App&)> init;
  std::map<std::string, PluginCommand> commands;
};

}  // namespace kv::shell
