#pragma once
// What the GTK shell is built from: the identity, window `main`, the pages (served from the
// embedded assets), the call gate and the URL scopes. Filled from the application configuration;
// the shell itself knows nothing of the configuration's types.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window.hpp"
#include "support/result.hpp"

namespace kv::shell::gtk {

// Pages are served under this origin; every page of ours starts with it.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kOrigin = "app://localhost/";

struct ServedAsset {
  std::string bytes;
  std::string media_type;
};

struct WindowIcon {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // rows from the top, 4 bytes per pixel
};

struct ShellConfig {
  std::string identifier;    // names the GTK application and the window class
  std::string product_name;  // default title of message boxes
  WindowOptions main_window;
  WindowIcon default_icon;
  // Answers every request of a page to the local origin; path is the request's path ("/", "/overlay"),
  // still percent-encoded. An error means the embedded pages are broken.
  std::function<Result<ServedAsset>(std::string_view path)> serve;
  // The call gate: an error carries the refusal text the page receives.
  std::function<Status(const std::string& command, const std::string& window_label, const std::string& webview_label,
                       bool local)>
      check_access;
  // Whether the opener may open an address (links of the pages and plugin:opener|open_url).
  std::function<Status(const std::string& url)> opener_scope;
  // Whether a page may fetch an address through plugin:http|fetch.
  std::function<Status(const std::string& url)> http_scope;
};

}  // namespace kv::shell::gtk
