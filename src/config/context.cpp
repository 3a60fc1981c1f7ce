#include "config/context.hpp"

#include <fmt/format.h>

namespace kv::config {

std::string SemVer::to_string() const { return fmt::format("{}.{}.{}", major, minor, patch); }

WindowConfig main_window_config() {
  WindowConfig w;
  shell::WindowOptions& o = w.options;
  o.label = "main";
  o.url = "index.html";
  o.title = std::string(kProductName);
  o.width = 520;
  o.height = 720;
  o.min_width = 480;
  o.min_height = 680;
  o.center = true;        // no position given
  o.decorations = false;  // the page draws its own title bar
  o.transparent = true;
  o.shadow = true;
  o.always_on_top = false;
  o.skip_taskbar = false;
  o.resizable = true;
  o.visible = true;
  o.focus = true;
  o.click_through = false;
  // Hidden in the tray, where it mostly runs, the page gets a backlog's sync events once a second
  // rather than several for every upload.
  o.hidden_events_every_ms = 1000;
  return w;
}

AppContext build_context(const AssetStore& assets) {
  AppContext c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.package_info = AppPackageInfo{
      .name = std::string(kProductName),
      .version = SemVer{0, 1, 17},
      .authors = "Tessaline Racing Academy",
      .description = "Kerbvane Desktop - Telemetry Sync",
      .package_name = "orvanta-client",
  };
  c.windows.push_back(main_window_config());
  c.security = SecuritySettings{};
  c.default_window_icon = default_window_icon();
  c.assets = assets;
  c.grants = &grant_table();
  c.scopes = &module_scopes();
  return c;
}

}  // namespace kv::config
