#include "shell/single_instance_plugin.hpp"

namespace kv::shell {

Plugin single_instance_plugin(InstanceLaunch self, SecondLaunchCallback on_launch, SingleInstanceOptions options,
                              LaunchRole launch_role) {
  auto init = [self = std::move(self), on_launch = std::move(on_launch), options = std::move(options),
               launch_role](App& app) -> Status {
    auto role = acquire_or_hand_over(options, self);
    if (!role) return fail(role.error());
    if (std::holds_alternative<HandedOver>(*role) || launch_role == LaunchRole::HandOverOnly) {
      role->emplace<HandedOver>();  // a message with nobody to take it: the lock goes at once
      app.exit(0);                  // the program ends here (a test shell only records the code)
      return ok();
    }
    auto registration = std::make_shared<SingleInstanceRegistration>();
    registration->primary = std::move(std::get<0>(*role));
    // The listener thread never waits for the main thread: it posts and goes on.
    registration->primary->listen([&app, on_launch](InstanceLaunch launch) {
      app.run_on_main([&app, on_launch, launch = std::move(launch)] { on_launch(app, launch); });
    });
    app.manage(std::move(registration));
    return ok();
  };
  return Plugin{"single-instance", std::move(init), {}};
}

}  // namespace kv::shell
