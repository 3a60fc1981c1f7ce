#include "shell/single_instance_plugin.hpp"

namespace kv::shell {

Result<std::optional<Plugin>> claim_single_instance(SingleInstanceClaim claim) {
  auto role = acquire_or_hand_over(claim.options, claim.self);
  if (!role) return fail(role.error());
  // A message with nobody to take it: the lock goes with the role, at once.
  if (std::holds_alternative<HandedOver>(*role) || claim.role == LaunchRole::HandOverOnly)
    return std::optional<Plugin>{};
  auto primary = std::make_shared<std::unique_ptr<PrimaryInstance>>(std::move(std::get<0>(*role)));
  auto init = [primary, on_launch = std::move(claim.on_launch)](App& app) -> Status {
    if (!*primary) return fail("the single-instance plugin is initialised only once");
    auto registration = std::make_shared<SingleInstanceRegistration>();
    registration->primary = std::move(*primary);
    // The listener thread never waits for the main thread: it posts and goes on.
    registration->primary->listen([&app, on_launch](InstanceLaunch launch) {
      app.run_on_main([&app, on_launch, launch = std::move(launch)] { on_launch(app, launch); });
    });
    app.manage(std::move(registration));
    return ok();
  };
  return std::optional<Plugin>(Plugin{"single-instance", std::move(init), {}});
}

}  // namespace kv::shell
