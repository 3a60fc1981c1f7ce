/*
 * Linux registry: opening any key returns nullptr, so every read through system_registry() finds
 * nothing.
 */
#include "platform/registry.hpp"

namespace kv::platform {
namespace {
class NoRegistry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_current_user(std::string_view) const override { return nullptr; }
};
}  // namespace

const Registry& system_registry() {
  static const NoRegistry registry;
  return registry;
}
}  // namespace kv::platform
