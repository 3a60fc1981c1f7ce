/*
 * Runs the shell's app interface without a display: a thread of its own plays the main thread,
 * windows are plain records, and emitted events, notices, messages and opened URLs are kept for
 * callers to inspect. run_on_main queues work and counts it as posted, and main_loop runs each
 * item outside the lock and counts it as done. drain_main waits until done catches up with the
 * posted count it saw. One mutex and condition variable guard the queue, windows, events and exit
 * code, and each change is followed by notify_all so every waiter rechecks.
 */
#include "shell/headless/headless_app.hpp"

#include "support/log.hpp"

namespace kv::shell {

Status RecordingNotifier::show(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  // Once a failure text is set, every later show fails with it and nothing is recorded; setting
  // none restores success.
  if (failure_) return fail(*failure_);
  shown_.push_back({title, body});
  return ok();
}
std::vector<RecordingNotifier::Shown> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}
void RecordingNotifier::set_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

// Answers at once, on the caller's thread, with whatever next_folder holds at that moment.
void ScriptedDialogs::pick_folder(const std::string&, std::function<void(std::optional<std::string>)> done) {
  done(next_folder);
}
void ScriptedDialogs::message(const std::string& title, const std::string& text, const std::string&) {
  messages.push_back(title + ": " + text);
}
Status RecordingOpener::open_url(const std::string& url) {
  opened.push_back(url);
  return ok();
}

HeadlessApp::HeadlessApp(std::filesystem::path data_dir, unsigned workers)
    : data_dir_(std::move(data_dir)), runtime_(workers), autostart_("/usr/bin/kerbvane-desktop") {
  // The thread starts only in the body, once every member that main_loop uses is built.
  main_thread_ = std::thread([this] { main_loop(); });
}

HeadlessApp::~HeadlessApp() {
  run_end_hooks();  // while everything they may still use is here
  {
    std::lock_guard lock(mutex_);
    // Setting stopping_ under the lock and then notifying wakes main_loop, which still finishes
    // every queued item before it returns, so join waits for them.
    stopping_ = true;
  }
  cv_.notify_all();
  main_thread_.join();
  runtime_.shutdown();
  release_states();  // before the runtime's io_context, which their channels belong to
}

void HeadlessApp::main_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !main_queue_.empty(); });
    // Reached empty only when stopping, so queued work is always drained before the loop ends.
    if (main_queue_.empty()) return;
    auto fn = std::move(main_queue_.front());
    main_queue_.pop_front();
    // Unlocked while fn runs, so fn may itself post work or emit events without deadlocking on the
    // mutex.
    lock.unlock();
    // A throwing item is logged and still counted as done, so drain_main does not wait forever on
    // it.
    try {
      fn();
    } catch (const std::exception& e) {
      log::error("orvanta_client_lib::shell", "main-thread work failed: {}", e.what());
    }
    lock.lock();
    ++done_;
    cv_.notify_all();
  }
}

std::shared_ptr<Window> HeadlessApp::window(const std::string& label) { return headless_window(label); }

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Destroyed windows stay in windows_ but are skipped, so a label becomes free again; the first
  // live match is returned.
  for (auto& w : windows_)
    if (w->label() == label && !w->destroyed) return w;
  return nullptr;
}

std::vector<std::string> HeadlessApp::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& w : windows_)
    if (!w->destroyed) out.push_back(w->label());
  return out;
}

Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowOptions& options) {
  // The check and the insert happen under one lock, so two concurrent creates with the same label
  // cannot both succeed.
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w->label() == options.label && !w->destroyed)
      return fail("a window with label `" + options.label + "` already exists");
  auto w = std::make_shared<HeadlessWindow>(options);
  windows_.push_back(w);
  return std::shared_ptr<Window>(w);
}

void HeadlessApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({event, payload});
  }
  cv_.notify_all();
}

bool HeadlessApp::run_on_main(std::function<void()> fn) {
  // With refuse_posts_ set, or once stopping, the work is dropped and false tells the caller it
  // will never run.
  if (refuse_posts_) return false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    main_queue_.push_back(std::move(fn));
    ++posted_;
  }
  cv_.notify_all();
  return true;
}

void HeadlessApp::exit(int code) {
  // Records the code rather than ending the process; the hooks and the log flush run before the
  // lock is taken.
  run_pre_exit_hooks();
  log::flush();
  std::lock_guard lock(mutex_);
  exit_code_ = code;
  cv_.notify_all();
}

std::vector<HeadlessApp::Event> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<HeadlessApp::Event> HeadlessApp::events_named(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool HeadlessApp::wait_for_event(const std::string& name, size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts every matching event, including ones recorded before the call, and returns false if the
  // count is not reached in time.
  return cv_.wait_for(lock, timeout, [&] {
    size_t n = 0;
    for (auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

void HeadlessApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void HeadlessApp::drain_main() {
  std::unique_lock lock(mutex_);
  // Only work posted before this call is awaited. For example, with posted_ at 5 and done_ at 3,
  // it waits for two more items, even if others are posted meanwhile.
  size_t target = posted_;
  cv_.wait(lock, [&] { return done_ >= target; });
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace kv::shell
