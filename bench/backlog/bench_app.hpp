#pragma once
// The shell as the benchmark needs it: no windows; each event is serialized once, as a page's
// delivery would, and counted by name; nothing is kept, so memory reads as the engine's own.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "runtime/runtime.hpp"
#include "shell/headless/headless_app.hpp"

namespace kv::bench {

class CountingNotifier final : public shell::Notifier {
 public:
  Status show(const std::string&, const std::string&) override { return ok(); }
};

class BenchApp final : public shell::App {
 public:
  explicit BenchApp(std::filesystem::path data_dir)
      : data_dir_(std::move(data_dir)), runtime_(0), autostart_("/usr/bin/kerbvane-desktop") {
    main_ = std::thread([this] { main_loop(); });
  }
  ~BenchApp() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    main_.join();
  }

  std::shared_ptr<shell::Window> window(const std::string&) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions&) override {
    return fail("no windows in the benchmark");
  }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    bytes_ += payload.dump().size();
    {
      std::lock_guard lock(mutex_);
      ++counts_[event];
    }
    cv_.notify_all();
  }
  bool run_on_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    cv_.notify_all();
    return true;
  }
  void exit(int code) override { ::_exit(code); }
  std::filesystem::path data_dir() override { return data_dir_; }
  shell::Notifier& notifier() override { return notifier_; }
  shell::Autostart& autostart() override { return autostart_; }
  shell::Dialogs& dialogs() override { return dialogs_; }
  shell::Opener& opener() override { return opener_; }
  rt::Runtime& runtime() override { return runtime_; }

  size_t count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return counts_[event];
  }
  // Waits until `event` has been emitted at least `n` times (or the timeout passes).
  bool wait_count(const std::string& event, size_t n, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return counts_[event] >= n; });
  }

 private:
  void main_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !posted_.empty(); });
      if (stopping_) return;
      auto fn = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::filesystem::path data_dir_;
  rt::Runtime runtime_;
  CountingNotifier notifier_;
  shell::XdgAutostart autostart_;
  shell::ScriptedDialogs dialogs_;
  shell::RecordingOpener opener_;
  std::atomic<size_t> bytes_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, size_t> counts_;
  std::deque<std::function<void()>> posted_;
  bool stopping_ = false;
  std::thread main_;
};

}  // namespace kv::bench
