#pragma once
// The stop flags that the provider reload hands the providers it starts.
#include <atomic>
#include <memory>

namespace kv {

// A stop flag shared by the provider reload and the one provider it stops: false while the
// provider should run, set to true once to stop it.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The stop flags of the running providers, in this order: ACC, iRacing, AMS2.
struct ProviderStopFlags {
  StopFlag acc;
  StopFlag iracing;
  StopFlag ams2;
};

}  // namespace kv
