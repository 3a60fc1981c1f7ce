#pragma once
// The single-instance hand-over as a shell plugin, registered first so that a second launch ends
// (code 0) while the application is built, before anything of the program is opened.
#include <functional>

#include "shell/app.hpp"
#include "shell/hooks.hpp"
#include "shell/single_instance.hpp"

namespace kv::shell {

// In the running instance, every later launch calls `on_launch` on the main thread.
using SecondLaunchCallback = std::function<void(App&, const InstanceLaunch&)>;

// The lock holder keeps its PrimaryInstance in the state registry for the rest of the run.
struct SingleInstanceRegistration {
  std::unique_ptr<PrimaryInstance> primary;
};

// `Run`: a launch that finds no running instance becomes it. `HandOverOnly`: a launch that is only
// a message for the running instance (a desktop entry's action) ends with code 0 when none runs.
enum class LaunchRole { Run, HandOverOnly };

Plugin single_instance_plugin(InstanceLaunch self, SecondLaunchCallback on_launch, SingleInstanceOptions options = {},
                              LaunchRole role = LaunchRole::Run);

}  // namespace kv::shell
