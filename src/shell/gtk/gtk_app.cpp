#include "shell/gtk/gtk_app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "platform/known_folders.hpp"
#include "shell/gtk/web/asset_scheme.hpp"
#include "shell/gtk/core_plugins.hpp"
#include "shell/gtk/windows/desktop_actions.hpp"
#include "shell/gtk/windows/display_backend.hpp"
#include "shell/gtk/gtk_facilities.hpp"
#include "shell/gtk/windows/gtk_window.hpp"
#include "shell/gtk/session_end.hpp"
#include "shell/gtk/test_holds.hpp"
#include "shell/gtk/test_hook.hpp"
#include "shell/gtk/web/web_languages.hpp"
#include "shell/gtk/web/web_memory.hpp"
#include "shell/gtk/web/web_storage_close.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell";
constexpr std::string_view kPluginPrefix = "plugin:";
// How long a quit waits at most for WebKit to store what the pages wrote last.
constexpr std::chrono::milliseconds kWebStorageBudget{2000};

std::filesystem::path own_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("kerbvane-desktop") : p;
}

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    log::error(kTarget, "main-thread work failed: {}", e.what());
  }
  delete fn;
  return G_SOURCE_REMOVE;
}

void set_default_icon(const WindowIcon& icon) {
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4) return;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4);
  gtk_window_set_default_icon(pix);
  g_object_unref(pix);
  g_bytes_unref(bytes);
}
}  // namespace

Result<std::unique_ptr<GtkApp>> GtkAppBuilder::build(ShellConfig config) {
  choose_display_backend();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  std::unique_ptr<GtkApp> app(new GtkApp(std::move(config), std::move(hooks_), std::move(plugins_)));
  if (Status s = app->init(); !s) return fail(s.error());
  return app;
}

GtkApp::GtkApp(ShellConfig config, Hooks hooks, std::vector<Plugin> plugins)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      plugins_(std::move(plugins)),
      autostart_(own_executable()),
      dialogs_(std::make_unique<GtkDialogs>(config_.product_name)),
      opener_(std::make_unique<GioOpener>()),
      notifier_(std::make_unique<NoNotifier>()),
      main_thread_(std::this_thread::get_id()) {
  modules_.push_back(window_module());
  modules_.push_back(event_module());
}

GtkApp::~GtkApp() = default;  // never reached in the program: it ends with _exit

Status GtkApp::init() {
  g_set_prgname(config_.identifier.c_str());
  g_set_application_name(config_.product_name.c_str());
  set_default_icon(config_.default_icon);
  // The pages are dark: what GTK draws over them itself (the lists of their selects, the folder
  // picker, the message boxes) takes the theme's dark variant, not the light one.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // Plugins first, in their order: a second instance hands over here, before any file is opened.
  for (auto& p : plugins_) {
    if (!p.init) continue;
    if (Status s = p.init(*this); !s) return fail(s.error().context("plugin " + p.name));
  }

  // A desktop's own Quit ends the program as the tray's quit does.
  desktop_actions_ = DesktopActions::export_on_session_bus(config_.identifier, [this] { exit(0); });

  // Local storage of the pages lives in the application data folder.
  auto dir = data_dir();
  WebKitWebsiteDataManager* data = nullptr;
  if (!dir.empty()) {
    auto base = (dir / "webkit").string();
    auto cache = (dir / "webkit" / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
    context_ = new_web_context(data);
    g_object_unref(data);
  } else {
    log::warn(kTarget, "no application data folder: the pages' storage lasts for this run only");
    context_ = new_web_context(nullptr);
  }
  register_asset_scheme(*this, context_);
  apply_preferred_languages(context_);
  install_test_automation(*this, context_);

  return ok();
}

void GtkApp::run() {
  install_session_end_handlers(*this);
  // The first thing the loop does once it runs: window `main`, then the setup hook.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->start();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  finish(0);
}

void GtkApp::start() {
  install_test_holds(*this);
  auto main = create_window(config_.main_window);
  if (!main) {
    std::fprintf(stderr, "error while running Kerbvane Desktop: %s\n", main.error().chain().c_str());
    log::flush();
    _exit(1);
  }
  // The test commands are in place before the first page call can come.
  install_test_run_hooks(*this);
  // Setup runs without turning the loop, so no page command is dispatched before it has returned.
  if (hooks_.setup) {
    Status s;
    try {
      s = hooks_.setup(*this);
    } catch (const std::exception& e) {
      s = fail(e.what());
    }
    if (!s) {
      std::fprintf(stderr, "Failed to setup app: %s\n", s.error().chain().c_str());
      log::flush();
      _exit(1);
    }
  }
}

std::shared_ptr<GtkShellWindow> GtkApp::shell_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> GtkApp::window(const std::string& label) { return shell_window(label); }

std::vector<std::string> GtkApp::window_labels() {
  std::vector<std::string> out;
  for (auto& [label, w] : windows_) out.push_back(label);
  return out;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowOptions& options) {
  if (!on_main_thread()) return fail("windows are created on the main thread");
  if (options.label.empty()) return fail("a window needs a label");
  if (windows_.count(options.label)) return fail("a window with label `" + options.label + "` already exists");
  auto w = std::make_shared<GtkShellWindow>(*this, options);
  windows_[options.label] = w;
  return std::shared_ptr<Window>(w);
}

void GtkApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
  // No page takes it (by a listener, or holding it for its start): the main thread is not woken.
  if (!event_taken(event)) return;
  run_on_main([this, event, payload] {
    for (auto& [label, w] : windows_) w->deliver(event, payload, "");
  });
}

bool GtkApp::run_on_main(std::function<void()> fn) {
  if (!accepting_) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), nullptr);
  return true;
}

void GtkApp::exit(int code) {
  if (on_main_thread()) finish(code);
  if (!run_on_main([this, code] { finish(code); })) exit_without_windows(code);
}

void GtkApp::exit_without_windows(int code) {
  accepting_ = false;
  run_pre_exit_hooks();
  log::flush();
  _exit(code);
}

void GtkApp::finish(int code) {
  exiting_ = true;
  accepting_ = false;
  run_pre_exit_hooks();
  // Closing the web views lets WebKit write the pages' storage; then a bounded drain of the loop,
  // and the web context's end, bounded too, which has the network process store what it holds.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [label, w] : windows) w->destroy();
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  close_web_storage(context_, kWebStorageBudget);
  log::flush();
  _exit(code);
}

std::filesystem::path GtkApp::data_dir() {
  auto dir = platform::app_data_dir();
  if (!dir) return {};
  if (Status s = ensure_private_dir(*dir); !s) {
    log::warn(kTarget, "application data folder unusable: {}", s.error().chain());
    return {};
  }
  return *dir;
}

Notifier& GtkApp::notifier() { return *notifier_; }
Dialogs& GtkApp::dialogs() { return *dialogs_; }
Opener& GtkApp::opener() { return *opener_; }

void GtkApp::dispatch(CommandCall call) {
  try {
    Status gate = config_.check_access ? config_.check_access(call.name, call.window_label, call.window_label, true)
                                       : fail("Command " + call.name + " not allowed by ACL");
    if (!gate) return call.reply->reject(gate.error().outer());
    if (hold_page_call(*this, call)) return;
    if (call.name.starts_with(kPluginPrefix)) return dispatch_plugin(call);
    if (hooks_.command && hooks_.command(*this, call)) return;
    call.reply->reject("Command " + call.name + " not found");
  } catch (const std::exception& e) {
    call.reply->reject(e.what());
  }
}

void GtkApp::dispatch_plugin(const CommandCall& call) {
  std::string_view rest = std::string_view(call.name).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  std::string module(rest.substr(0, bar)), command(bar == std::string_view::npos ? "" : rest.substr(bar + 1));
  auto find_in = [&](std::vector<Plugin>& list) -> const PluginCommand* {
    for (auto& p : list) {
      if (p.name != module) continue;
      auto it = p.commands.find(command);
      if (it != p.commands.end()) return &it->second;
    }
    return nullptr;
  };
  const PluginCommand* body = find_in(modules_);
  if (!body) body = find_in(plugins_);
  if (!body) return call.reply->reject("Command " + call.name + " is allowed but not available in this program");
  (*body)(*this, call);
}

void GtkApp::request_close(GtkShellWindow& window) {
  auto keep = shell_window(window.label());  // the hook may drop the last other reference
  WindowEvent ev(WindowEventKind::CloseRequested);
  if (hooks_.window_event) {
    try {
      hooks_.window_event(*this, window, ev);
    } catch (const std::exception& e) {
      log::error(kTarget, "window-event hook failed: {}", e.what());
    }
  }
  if (!ev.close_prevented()) window.destroy();
}

void GtkApp::forget_window(const std::string& label) {
  if (exiting_) return;
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto w = it->second;  // alive until the end of this call
  windows_.erase(it);
  if (hooks_.window_event) {
    WindowEvent ev(WindowEventKind::Destroyed);
    hooks_.window_event(*this, *w, ev);
  }
  if (windows_.empty()) finish(0);
}

}  // namespace kv::shell::gtk
