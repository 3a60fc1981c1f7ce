// Kerbvane Desktop: the program starts the core's `run`, which never returns.
#include "commands/dispatcher.hpp"
#include "lib.hpp"
#include "setup/setup.hpp"
#include "shell/gtk/tray_xembed.hpp"
#include "shell/single_instance_plugin.hpp"
#include "shell/tray.hpp"
#include "window_events/close_rule.hpp"
#include "window_events/main_window.hpp"

int main() {
  kv::RunHooks hooks;
  hooks.hooks.setup = [](kv::shell::App& app) -> kv::Status {
    // Where no StatusNotifier host runs, the tray falls back to an XEmbed icon.
    app.manage(std::make_shared<kv::shell::TrayFallback>(kv::shell::gtk::xembed_tray_fallback()));
    return kv::setup_app(app, kv::program_setup_options());
  };
  hooks.hooks.command = kv::commands::dispatch_command;
  hooks.hooks.window_event = kv::handle_window_event;
  hooks.single_instance = kv::shell::single_instance_plugin(
      kv::shell::current_launch(), [](kv::shell::App& app, const kv::shell::InstanceLaunch& launch) {
        kv::handle_second_instance(app, launch.args, launch.cwd);
      });
  kv::run(std::move(hooks));
}
