/*
 * Fills a context from the app: AppState's settings when registered, else defaults, plus the
 * shared name sets.
 */
#include "providers/provider_context.hpp"

#include "shell/app.hpp"
#include "state/app_state.hpp"

namespace kv {

ProviderContext provider_context(shell::App& app) {
  ProviderContext context;
  if (auto state = app.state<AppState>()) context.settings = state->read_settings();
  context.names = provider_name_sets(app);
  return context;
}

}  // namespace kv
