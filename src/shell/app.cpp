#include "shell/app.hpp"

#include <algorithm>

namespace kv::shell {

std::shared_ptr<Store> App::store(const std::string& name) {
  std::filesystem::path p(name);
  if (p.is_relative()) p = data_dir() / p;
  std::lock_guard lock(stores_mutex_);
  auto& slot = stores_[p.string()];
  if (!slot) slot = std::make_shared<Store>(p);
  return slot;
}

namespace {
void run_hooks(std::vector<std::function<void()>> hooks) {
  for (auto& h : hooks) {
    try {
      h();
    } catch (...) {
    }
  }
}
}  // namespace

void App::run_pre_exit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(states_mutex_);
    hooks.swap(pre_exit_hooks_);
  }
  // Newest first: work registered later may still hand something to work registered before it
  // (the AMS2 recording's last save gives its row to the queue, whose kept writes go last).
  std::reverse(hooks.begin(), hooks.end());
  run_hooks(std::move(hooks));
}

void App::release_states() {
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::unordered_map<std::string, std::shared_ptr<Store>> stores;
  {
    std::lock_guard lock(states_mutex_);
    states.swap(states_);
  }
  {
    std::lock_guard lock(stores_mutex_);
    stores.swap(stores_);
  }
  // Destroyed here, outside the locks: a value's destructor may still look another one up.
}

void App::run_end_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(states_mutex_);
    hooks.swap(end_hooks_);
  }
  run_hooks(std::move(hooks));
}

}  // namespace kv::shell
