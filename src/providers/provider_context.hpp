#pragma once
// What a folder provider's start takes from the application: the settings as the provider reload
// read them, the application's session-name sets and the registry used by folder detection.
#include <memory>

#include "platform/registry.hpp"
#include "providers/session_names.hpp"
#include "state/app_settings.hpp"

namespace kv {
namespace shell {
class App;
}

struct ProviderContext {
  AppSettings settings;
  std::shared_ptr<ProviderNameSets> names = std::make_shared<ProviderNameSets>();
  const platform::Registry* registry = &platform::system_registry();
};

// The context of a provider started by the application: its current settings (read_settings of the
// registered AppState, the defaults when none is registered) and its name sets.
ProviderContext provider_context(shell::App& app);

}  // namespace kv
