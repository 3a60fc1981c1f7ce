#pragma once
#include <filesystem>
#include <string_view>

#include "shell/facilities.hpp"

namespace kv::shell {
inline constexpr std::string_view kAutostartEntryName = "io.orvanta.client.desktop";
// The icon the install lays in the icon theme, as the shipped desktop entry names it.
inline constexpr std::string_view kAutostartIconName = "io.orvanta.client";
// The XDG autostart entry $XDG_CONFIG_HOME/autostart/io.orvanta.client.desktop; Exec is the
// executable, quoted, with no arguments. An entry naming another executable, or naming no icon,
// counts as enabled and is rewritten, naming this one and the icon, when asked.
class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(std::filesystem::path executable);
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;
  Result<std::filesystem::path> entry_path() const;

 private:
  std::string exec_line() const;
  std::filesystem::path executable_;
};
}  // namespace kv::shell
