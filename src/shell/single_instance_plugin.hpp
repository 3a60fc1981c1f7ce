#pragma once
// The single-instance hand-over, settled before the shell opens anything (not even the display):
// a later launch hands over and ends with code 0 at once; the running instance gets a shell
// plugin, registered first, through which it takes the later launches.
#include <functional>
#include <optional>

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

struct SingleInstanceClaim {
  InstanceLaunch self;
  SecondLaunchCallback on_launch;
  SingleInstanceOptions options{};
  LaunchRole role = LaunchRole::Run;
};

// None: this launch was handed to the running instance, or is a message with nobody to take it;
// the caller ends the process with code 0. Otherwise this process is the running instance and the
// plugin registers it with the application and starts listening.
Result<std::optional<Plugin>> claim_single_instance(SingleInstanceClaim claim);

}  // namespace kv::shell
