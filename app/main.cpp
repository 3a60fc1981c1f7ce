// Kerbvane Desktop: the program starts the core's `run`, which never returns.
#include "commands/dispatcher.hpp"
#include "lib.hpp"
#include "setup/setup.hpp"
#include "shell/gtk/tray/tray_xembed.hpp"
#include "shell/single_instance_plugin.hpp"
#include "shell/tray.hpp"
#include "window_events/close_rule.hpp"
#include "window_events/main_window.hpp"

int main() {
  kv::RunHooks hooks;
  hooks.hooks.setup = [](kv::shell::App& app) -> kv::Status {
    // The tray's GTK side: an XEmbed icon on X11 while no StatusNotifier watcher runs, and the
    // menu for hosts that ask for it.
    app.manage(std::make_shared<kv::shell::TrayBackend>(kv::shell::gtk::gtk_tray_backend()));
    return kv::setup_app(app, kv::program_setup_options());
  };
  hooks.hooks.command = kv::commands::dispatch_command;
  hooks.hooks.window_event = kv::handle_window_event;
  auto launch = kv::shell::current_launch();
  // A quit request only speaks to the running instance; with none running it starts nothing.
  auto role = kv::is_quit_request(launch.args) ? kv::shell::LaunchRole::HandOverOnly : kv::shell::LaunchRole::Run;
  hooks.single_instance = kv::shell::SingleInstanceClaim{
      std::move(launch),
      [](kv::shell::App& app, const kv::shell::InstanceLaunch& launch) {
        kv::handle_second_instance(app, launch.args, launch.cwd);
      },
      {},
      role};
  kv::run(std::move(hooks));
}
