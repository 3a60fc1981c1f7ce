#pragma once
// The desktop shell on GTK 3 + WebKitGTK: the event loop on the main thread, windows by label,
// events to every page, the page bridge and the shell's plugins.
#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/gtk/bridge/event_interest.hpp"
#include "shell/gtk/shell_config.hpp"
#include "shell/hooks.hpp"
#include "shell/xdg_autostart.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::shell::gtk {

class GtkShellWindow;
class GtkDialogs;
class GioOpener;
class DesktopActions;

class GtkApp final : public App {
 public:
  ~GtkApp() override;

  std::shared_ptr<Window> window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  bool event_taken(const std::string& event) override { return interest_.wanted(event); }
  bool run_on_main(std::function<void()> fn) override;
  void exit(int code) override;
  // The quit path without the windows' clean-up (the loop takes no more work, or the display is
  // gone): the pre-exit hooks, the log, then the end of the process.
  [[noreturn]] void exit_without_windows(int code);
  // True once the quit path has begun.
  bool exiting() const { return exiting_ || !accepting_; }
  std::filesystem::path data_dir() override;
  Notifier& notifier() override;
  Autostart& autostart() override { return autostart_; }
  Dialogs& dialogs() override;
  Opener& opener() override;
  rt::Runtime& runtime() override { return runtime_; }

  // Runs the event loop: creates window `main`, runs the setup hook, then serves events. Never returns.
  [[noreturn]] void run();

  // Shell side.
  const ShellConfig& config() const { return config_; }
  const Hooks& hooks() const { return hooks_; }
  WebKitWebContext* web_context() const { return context_; }
  // The actions a desktop may ask the application for (GNOME's Quit); none without a session bus.
  const DesktopActions* desktop_actions() const { return desktop_actions_.get(); }
  std::shared_ptr<GtkShellWindow> shell_window(const std::string& label);
  // Routes one page call that passed the bridge's checks: the gate, then a plugin or the command hook.
  void dispatch(CommandCall call);
  // A close request (the window's close button, or a page): the window-event hook may keep the window.
  void request_close(GtkShellWindow& window);
  // Called once a window's widget is gone; the last one ends the program with 0.
  void forget_window(const std::string& label);
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // The event names the pages take; their windows keep it up to date.
  EventInterest& event_interest() { return interest_; }
  // Hands out ids for event listeners.
  long next_event_id() { return ++event_ids_; }
  GtkDialogs& gtk_dialogs() { return *dialogs_; }
  // Installed by the notification plugin while the app is built.
  void set_notifier(std::unique_ptr<Notifier> n) { notifier_ = std::move(n); }
  // Replaces the command hook (test builds wrap it with their own commands).
  void set_command_hook(CommandHook hook) { hooks_.command = std::move(hook); }

 private:
  friend class GtkAppBuilder;
  GtkApp(ShellConfig config, Hooks hooks, std::vector<Plugin> plugins);
  Status init();
  void start();
  void dispatch_plugin(const CommandCall& call);
  [[noreturn]] void finish(int code);

  ShellConfig config_;
  Hooks hooks_;
  std::vector<Plugin> plugins_;
  rt::Runtime runtime_;
  XdgAutostart autostart_;
  std::unique_ptr<GtkDialogs> dialogs_;
  std::unique_ptr<GioOpener> opener_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<DesktopActions> desktop_actions_;
  WebKitWebContext* context_ = nullptr;
  EventInterest interest_;                                          // outlives the windows
  std::map<std::string, std::shared_ptr<GtkShellWindow>> windows_;  // main thread only
  std::thread::id main_thread_;
  std::atomic<bool> accepting_{true};
  bool exiting_ = false;
  std::vector<Plugin> modules_;  // window and event
  std::atomic<long> event_ids_{0};
};

// Collects the plugins (initialised in registration order) and the hooks, then builds the app.
class GtkAppBuilder {
 public:
  GtkAppBuilder& plugin(Plugin p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  GtkAppBuilder& hooks(Hooks h) {
    hooks_ = std::move(h);
    return *this;
  }
  // Initialises GTK, the web context and the plugins. Must run on the thread that will run the loop.
  Result<std::unique_ptr<GtkApp>> build(ShellConfig config);

 private:
  std::vector<Plugin> plugins_;
  Hooks hooks_;
};

// The shell's own plugins, in the form the builder takes.
Plugin notification_plugin(std::function<std::unique_ptr<Notifier>()> make_notifier);
Plugin http_plugin();
Plugin dialog_plugin();
Plugin opener_plugin();

}  // namespace kv::shell::gtk
