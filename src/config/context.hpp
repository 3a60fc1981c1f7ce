#pragma once
// The application's compiled-in configuration, assembled once at start by build_context and
// read-only afterwards: identity, window `main`, security settings, the default window icon,
// the embedded pages and the page grants.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/grants.hpp"
#include "shell/window.hpp"

namespace kv::config {

inline constexpr std::string_view kProductName = "Kerbvane Desktop";
inline constexpr std::string_view kVersion = "0.1.17";
inline constexpr std::string_view kIdentifier = "io.orvanta.client";

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  std::string to_string() const;
};

struct AppPackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A window created when the application starts: the shell's options plus the settings the
// shell's options do not carry.
struct WindowConfig {
  shell::WindowOptions options;
  bool create_at_start = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool maximized = false, fullscreen = false;
  bool drag_drop = true;  // files dropped on the window are taken by the shell
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool autofill = true;
  bool secure_local_origin = false;  // pages under the plain form of the local origin
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;  // none: pages served as stored
  bool global_shell_object = false;                    // pages carry their own bridge client
};

struct WindowIcon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // rows from the top, 4 bytes per pixel
};

// The brand mark at 32 x 32, fully opaque (generated from app/icons at build time).
WindowIcon default_window_icon();

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  AppPackageInfo package_info;
  std::vector<WindowConfig> windows;  // exactly one: `main`
  SecuritySettings security;
  WindowIcon default_window_icon;
  AssetStore assets;
  const GrantTable* grants = nullptr;
  const ModuleScopes* scopes = nullptr;

  const WindowConfig& main_window() const { return windows.front(); }
};

// Window `main` as it opens at every start.
WindowConfig main_window_config();

AppContext build_context(const AssetStore& assets);

}  // namespace kv::config
