#include "shell/app.hpp"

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
  run_hooks(std::move(hooks));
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
