#pragma once
// The shell as the benchmark needs it: no windows; each event is serialized once, as a page's
// delivery would, and counted by name; nothing is kept, so memory reads as the engine's own. The
// benchmark's own threads wake only for what they wait for (a count reached, a posted call), so
// their wake-ups are not counted as the engine's CPU.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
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
    posted_cv_.notify_all();
    main_.join();
  }

  std::shared_ptr<shell::Window> window(const std::string&) override { return nullptr; }
  std::vector<std::string> window_labels() override { return {}; }
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowOptions&) override {
    return fail("no windows in the benchmark");
  }
  void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
    bytes_ += payload.dump().size();
    bool reached = false;
    {
      std::lock_guard lock(mutex_);
      const size_t n = ++counts_[event];
      reached = awaited_ && awaited_->first == event && n >= awaited_->second;
    }
    if (reached) counted_.notify_all();
  }
  bool run_on_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    posted_cv_.notify_one();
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
    awaited_.emplace(event, n);
    const bool reached = counted_.wait_for(lock, timeout, [&] { return counts_[event] >= n; });
    awaited_.reset();
    return reached;
  }

 private:
  void main_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      posted_cv_.wait(lock, [&] { return stopping_ || !posted_.empty(); });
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
  std::condition_variable counted_;    // a count that wait_count waits for is reached
  std::condition_variable posted_cv_;  // a call for the main loop, or the stop
  std::map<std::string, size_t> counts_;
  std::optional<std::pair<std::string, size_t>> awaited_;  // the event and count being waited for
  std::deque<std::function<void()>> posted_;
  bool stopping_ = false;
  std::thread main_;
};

}  // namespace kv::bench
