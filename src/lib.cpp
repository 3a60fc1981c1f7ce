#include "lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "config/context.hpp"
#include "config/grants.hpp"
#include "config/serve_asset.hpp"
#include "notifications/libnotify_notifier.hpp"
#include "shell/gtk/glib_log_bridge.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "support/allocator.hpp"
#include "support/log.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib";

// Ends the process at once: a message on standard error, no clean-up.
[[noreturn]] void die(const std::string& message) {
  log::flush();
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(1);
}

struct ContextBuild {
  std::optional<config::AppContext> context;
  std::string failure;
};

void* build_context_entry(void* data) {
  auto* b = static_cast<ContextBuild*>(data);
  try {
    b->context = config::build_context(config::embedded_assets());
  } catch (const std::exception& e) {
    b->failure = e.what();
  } catch (...) {
    b->failure = "unknown error";
  }
  return nullptr;
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
config::AppContext build_context_on_big_stack() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_t thread;
  bool created = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                 pthread_create(&thread, &attr, build_context_entry, &build) == 0;
  pthread_attr_destroy(&attr);
  if (!created) die("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!build.context) die("the generated application configuration failed during its creation: " + build.failure);
  return std::move(*build.context);
}

shell::gtk::ShellConfig shell_config(const config::AppContext& ctx) {
  shell::gtk::ShellConfig c;
  c.identifier = ctx.identifier;
  c.product_name = ctx.product_name;
  c.main_window = ctx.main_window().options;
  c.default_icon.width = ctx.default_window_icon.width;
  c.default_icon.height = ctx.default_window_icon.height;
  c.default_icon.rgba.assign(ctx.default_window_icon.rgba.begin(), ctx.default_window_icon.rgba.end());
  c.serve = [table = ctx.assets.table](std::string_view path) -> Result<shell::gtk::ServedAsset> {
    auto r = config::serve_asset(table, path);
    if (!r) return fail(r.error());
    return shell::gtk::ServedAsset{std::move(r->bytes), std::move(r->media_type)};
  };
  c.check_access = [](const std::string& name, const std::string& window, const std::string& webview, bool local) {
    return config::check_command_access(name, window, webview, local);
  };
  c.opener_scope = [](const std::string& url) { return config::check_opener_url(url); };
  c.http_scope = [](const std::string& url) { return config::check_http_url(url); };
  return c;
}
}  // namespace

void run(RunHooks hooks) {
  limit_malloc_arenas();  // before any thread is made
  // Logging first, with the bridge for the platform libraries' records.
  log::install_from_environment();
  shell::gtk::install_glib_log_bridge();
  // A launch that is only a message for the running instance (the entry's Quit) is no start.
  if (!hooks.single_instance || hooks.single_instance->role == shell::LaunchRole::Run)
    log::info(kTarget, "Starting Kerbvane Desktop v0.1.17");

  // A later launch hands over here and ends, before it opens the display or any file of ours.
  std::optional<shell::Plugin> instance;
  if (hooks.single_instance) {
    auto claimed = shell::claim_single_instance(std::move(*hooks.single_instance));
    if (!claimed) die("error while running Kerbvane Desktop: " + claimed.error().chain());
    if (!*claimed) {
      log::flush();
      _exit(0);
    }
    instance = std::move(**claimed);
  }

  // The shell's plugins, in this order; then the program's hooks.
  shell::gtk::GtkAppBuilder builder;
  if (instance) builder.plugin(std::move(*instance));
  builder
      .plugin(shell::gtk::notification_plugin([] {
        return std::make_unique<notifications::LibnotifyNotifier>(std::string(config::kProductName),
                                                                  std::string(config::kIdentifier));
      }))
      .plugin(shell::gtk::http_plugin())
      .plugin(shell::gtk::dialog_plugin())
      .plugin(shell::gtk::opener_plugin());
  builder.hooks(std::move(hooks.hooks));

  config::AppContext context = build_context_on_big_stack();
  auto app = builder.build(shell_config(context));
  if (!app) die("error while running Kerbvane Desktop: " + app.error().chain());
  (*app)->run();
}

}  // namespace kv
