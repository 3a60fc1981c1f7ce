#pragma once
// The desktop as the core sees it: state registry, windows, events, the main thread, exit,
// the data folder, stores and the desktop facilities. Backends: gtk/ (the program) and
// headless/ (tests).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "shell/facilities.hpp"
#include "shell/store.hpp"
#include "shell/window.hpp"
#include "support/result.hpp"

namespace kv::rt {
class Runtime;
}

namespace kv::shell {

using Json = nlohmann::json;

class App {
 public:
  virtual ~App() = default;

  // State registry: register once, look up by type. Values live as long as the App.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(states_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Windows by label (nullptr when absent). Window calls must be made on the main thread.
  virtual std::shared_ptr<Window> window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;

  // Sends an event with a JSON payload to every window; the payload's key order is kept as
  // given (a generic `Json` converts with its keys sorted). Callable from any thread.
  virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;
  void emit_record(const std::string& event, const nlohmann::ordered_json& payload) { emit(event, payload); }
  // Whether an event of this name would reach anyone now; a sender may leave out building the
  // payload of one that would not. Callable from any thread.
  virtual bool event_taken(const std::string& /*event*/) { return true; }
  // Posts work to the main thread, fire-and-forget; false when the loop no longer takes work.
  virtual bool run_on_main(std::function<void()> fn) = 0;
  // Runs the pre-exit hooks, flushes the log and ends the process with `code`.
  virtual void exit(int code) = 0;
  // Registers a short, bounded piece of work for a regular exit; the hooks run newest first.
  void add_pre_exit_hook(std::function<void()> hook) {
    std::lock_guard lock(states_mutex_);
    pre_exit_hooks_.push_back(std::move(hook));
  }

  // Work that must be done before the App object goes away: threads that hold the App are ended
  // and joined. A backend that destroys its App runs these first (the program leaves with _exit
  // and never does).
  void add_end_hook(std::function<void()> hook) {
    std::lock_guard lock(states_mutex_);
    end_hooks_.push_back(std::move(hook));
  }

  // The application data folder (created 0700 on first use).
  virtual std::filesystem::path data_dir() = 0;
  // The key-value store kept in `name` (relative to data_dir()); one shared store per name.
  std::shared_ptr<Store> store(const std::string& name);

  virtual Notifier& notifier() = 0;
  virtual Autostart& autostart() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Opener& opener() = 0;
  virtual rt::Runtime& runtime() = 0;

 protected:
  void run_pre_exit_hooks();
  void run_end_hooks();
  // Lets go of every managed value and store. A backend whose runtime is a member of its own
  // calls this once the runtime has stopped and before it is destroyed: values such as the
  // engine's channels belong to the runtime's io_context and must go while it is still there.
  void release_states();

 private:
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::function<void()>> pre_exit_hooks_;
  std::vector<std::function<void()>> end_hooks_;
  std::mutex stores_mutex_;
  std::unordered_map<std::string, std::shared_ptr<Store>> stores_;
};

}  // namespace kv::shell
