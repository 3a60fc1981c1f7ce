#pragma once
// The current user's registry, as far as the program reads it: one key opened for reading and its
// values read as text. Linux has no registry, so the system implementation finds no key; tests
// hand in their own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// An open key; closed when destroyed.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // The value as text (a string, an expandable string left unexpanded, or a multi-string joined
  // by line feeds, trailing NULs removed); nothing for another type, a missing value or a read error.
  virtual std::optional<std::string> read_text(std::string_view value_name) const = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens `subkey` under the current user with read access; nullptr when it cannot be opened.
  virtual std::unique_ptr<RegistryKey> open_current_user(std::string_view subkey) const = 0;
};

// The platform's registry.
const Registry& system_registry();

}  // namespace kv::platform
