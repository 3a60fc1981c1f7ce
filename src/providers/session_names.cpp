#include "providers/session_names.hpp"

#include "shell/app.hpp"

namespace kv {

std::shared_ptr<ProviderNameSets> provider_name_sets(shell::App& app) {
  if (auto sets = app.state<ProviderNameSets>()) return sets;
  // Two first uses at once: one registration wins and both answer it.
  app.manage(std::make_shared<ProviderNameSets>());
  return app.state<ProviderNameSets>();
}

}  // namespace kv
