#include "providers/session_names.hpp"

#include "shell/app.hpp"

namespace kv {

bool SessionNameSet::try_claim(const std::string& name) {
  std::lock_guard lock(mutex_);
  return names_.insert(name).second;
}

void SessionNameSet::release(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.erase(name);
}

bool SessionNameSet::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.count(name) != 0;
}

std::shared_ptr<ProviderNameSets> provider_name_sets(shell::App& app) {
  if (auto sets = app.state<ProviderNameSets>()) return sets;
  // Two first uses at once: one registration wins and both answer it.
  app.manage(std::make_shared<ProviderNameSets>());
  return app.state<ProviderNameSets>();
}

}  // namespace kv
