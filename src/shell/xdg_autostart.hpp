#pragma once
#include <filesystem>

#include "shell/facilities.hpp"

namespace kv::shell {
// The XDG autostart entry $XDG_CONFIG_HOME/autostart/io.orvanta.client.desktop; Exec is the
// executable, quoted, with no arguments.
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(std::filesystem::path executable);
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;
  Result<std::filesystem::path> entry_path() const;

 private:
  std::filesystem::path executable_;
};
}  // namespace kv::shell
