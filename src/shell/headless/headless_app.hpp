/*
 * Stands in for the display-backed shell in tests. HeadlessWindow and the three recorders keep
 * each call as plain fields, which a test reads or presets directly. HeadlessApp owns the data
 * folder, the runtime, the recorders and the autostart helper, and hands them out through the App
 * accessors. Its windows, recorded events and queue of main-thread work sit under one mutex with
 * one condition variable, so a test thread can wait while another thread emits or posts.
 */
#pragma once
// The shell without a display, for tests: windows, events, notifications, dialogs and opened
// URLs are recorded; the "main thread" is a thread of its own that runs posted work in order.
#include <condition_variable>
#include <deque>
#include <thread>

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/xdg_autostart.hpp"

namespace kv::shell {

// No window is drawn: each override only sets or reads a field, so a test can assert the state a
// caller left behind.
class HeadlessWindow final : public Window {
 public:
  // `visible` is initialised from the `options` member, not from `o`, which has been moved from;
  // this relies on `options` being declared before `visible`.
  explicit HeadlessWindow(WindowOptions o) : options(std::move(o)), visible(options.visible) {}
  const std::string& label() const override { return options.label; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  void show() override { visible = true; }
  void hide() override { visible = false; }
  void unminimize() override { minimized = false; }
  void minimize() override { minimized = true; }
  void maximize() override { maximized = true; }
  void unmaximize() override { maximized = false; }
  bool can_minimize() const override { return minimizable; }
  // Focus has no state to keep, so the count lets a test check how many times focus was asked for.
  void set_focus() override { ++focus_count; }
  void set_always_on_top(bool on) override { options.always_on_top = on; }
  void set_ignore_cursor_events(bool ignore) override { options.click_through = ignore; }
  // The comma operator stores both values in one statement.
  void set_size(int w, int h) override { options.width = w, options.height = h; }
  void set_min_size(int w, int h) override { options.min_width = w, options.min_height = h; }
  void center() override { options.center = true; }
  void destroy() override { destroyed = true; }

  WindowOptions options;
  bool visible;
  bool minimized = false, maximized = false, destroyed = false;
  bool minimizable = true;  // as a desktop without a minimised state: false
  int focus_count = 0;
};

// The mutex is mutable so the const shown() can lock it; shown() returns its own copy of the list.
class RecordingNotifier final : public Notifier {
 public:
  Status show(const std::string& title, const std::string& body) override;
  struct Shown {
    std::string title, body;
  };
  std::vector<Shown> shown() const;
  void set_failure(std::optional<std::string> text);

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  std::optional<std::string> failure_;
};

// The fields are public so a test can preset the folder to answer and read the messages that were
// shown.
class ScriptedDialogs final : public Dialogs {
 public:
  void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override;
  void message(const std::string& title, const std::string& text, const std::string& kind) override;
  std::optional<std::string> next_folder;
  std::vector<std::string> messages;
};

class RecordingOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
  std::vector<std::string> opened;
};

class HeadlessApp final : public App {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };

  explicit HeadlessApp(std::filesystem::path data_dir, unsigned workers = 2);
  ~HeadlessApp() override;

  std::shared_ptr<Window> window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
  bool run_on_main(std::function<void()> fn) override;
  void exit(int code) override;
  std::filesystem::path data_dir() override { return data_dir_; }
  Notifier& notifier() override { return notifier_; }
  Autostart& autostart() override { return autostart_; }
  Dialogs& dialogs() override { return dialogs_; }
  Opener& opener() override { return opener_; }
  rt::Runtime& runtime() override { return runtime_; }

  // Test side.
  std::vector<Event> events() const;
  std::vector<Event> events_named(const std::string& name) const;
  // Waits until an event with that name has been emitted `count` times, or the timeout passes
  // (by default a minute: enough for a busy machine, reached only when the event never comes).
  bool wait_for_event(const std::string& name, size_t count = 1,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  void clear_events();
  // Runs everything posted to the main thread so far.
  void drain_main();
  std::optional<int> exit_code() const;
  std::shared_ptr<HeadlessWindow> headless_window(const std::string& label);
  RecordingNotifier& recording_notifier() { return notifier_; }
  ScriptedDialogs& scripted_dialogs() { return dialogs_; }
  RecordingOpener& recording_opener() { return opener_; }
  // The flag is atomic, so a test can flip it from any thread without taking the mutex.
  void refuse_main_posts(bool refuse) { refuse_posts_ = refuse; }

 private:
  void main_loop();

  std::filesystem::path data_dir_;
  rt::Runtime runtime_;
  RecordingNotifier notifier_;
  XdgAutostart autostart_;
  ScriptedDialogs dialogs_;
  RecordingOpener opener_;

  // These are mutable so the const readers, above all wait_for_event, can lock and wait on them.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::shared_ptr<HeadlessWindow>> windows_;
  std::vector<Event> events_;
  std::deque<std::function<void()>> main_queue_;
  size_t posted_ = 0, done_ = 0;
  bool stopping_ = false;
  std::atomic<bool> refuse_posts_{false};
  std::optional<int> exit_code_;
  // Declared last, so every other member is already initialised when the thread member is
  // constructed.
  std::thread main_thread_;
};

}  // namespace kv::shell
