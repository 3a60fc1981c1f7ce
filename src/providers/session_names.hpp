#pragma once
// The sets of session names that keep one session from being waited for twice at the same time.
// They outlive every provider instance and hang off the application, so each test starts clean.
#include <memory>
#include <string>

#include "sync_types/session_name_set.hpp"

namespace kv {
namespace shell {
class App;
}

struct ProviderNameSets {
  SessionNameSet finalizing_sessions;  // iRacing
  SessionNameSet processing_sessions;  // ACC
};

// The application's name sets, registered on first use.
std::shared_ptr<ProviderNameSets> provider_name_sets(shell::App& app);

// Holds a claimed name and releases it when the holder ends, however it ends.
class ClaimedName {
 public:
  ClaimedName(std::shared_ptr<ProviderNameSets> owner, SessionNameSet& set, std::string name)
      : owner_(std::move(owner)), set_(&set), name_(std::move(name)) {}
  ClaimedName(ClaimedName&& other) noexcept
      : owner_(std::move(other.owner_)), set_(other.set_), name_(std::move(other.name_)) {
    other.set_ = nullptr;
  }
  ClaimedName(const ClaimedName&) = delete;
  ClaimedName& operator=(const ClaimedName&) = delete;
  ClaimedName& operator=(ClaimedName&&) = delete;
  ~ClaimedName() {
    if (set_) set_->release(name_);
  }
  const std::string& name() const { return name_; }

 private:
  std::shared_ptr<ProviderNameSets> owner_;  // keeps the set alive
  SessionNameSet* set_;
  std::string name_;
};

}  // namespace kv
