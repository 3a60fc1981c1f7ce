/*
 * Builds the tray icon with its three-item menu and routes its reports to handlers on the main
 * thread. build_tray fills a TrayIconSetup: the menu item ids go into TrayMenuIds, which the menu,
 * icon and context-menu callbacks capture by value, and each callback posts its work with
 * run_on_main. A TrayPresence is registered before the icon is shown so on_shown can record
 * whether a host displays the icon, and the finished icon is stored in the app as a
 * TrayRegistration.
 */
#include "tray/build_tray.hpp"

#include "support/log.hpp"
#include "tray/png_image.hpp"
#include "tray/tray_backend.hpp"
#include "tray/tray_icon_png.hpp"
#include "window_events/main_window.hpp"

namespace kv::tray {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::tray";

rt::Task<void> run_force_sync(shell::App& app, ForceSyncBody body) {
  // The answer and any failure are dropped: the dashboard shows the sync through its events.
  try {
    // A thrown failure ends here as a debug log line; nothing propagates out of the spawned task.
    co_await body(app);
  } catch (const std::exception& e) {
    log::debug(kTarget, "manual sync from the tray failed: {}", e.what());
  }
}
}  // namespace

void handle_tray_menu_event(shell::App& app, const TrayMenuIds& ids, const ForceSyncBody& force_sync,
                            const std::string& item_id) {
  if (item_id == ids.open) {
    show_main_window(app);
  } else if (item_id == ids.sync) {
    log::info(kTarget, "Manual sync triggered from tray");
    // An empty ForceSyncBody means no sync hook was given, so the click is only logged; otherwise
    // the body runs as a spawned task and the main thread does not wait for it.
    if (force_sync) app.runtime().spawn(run_force_sync(app, force_sync), "tray sync");
  } else if (item_id == ids.quit) {
    log::info(kTarget, "User requested quit from tray");
    app.exit(0);
  }
}

void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  // Only the left button's release opens the window; presses, other buttons and other event kinds
  // are ignored, so one click opens it once.
  if (event.kind == shell::TrayEventKind::Click && event.button == shell::TrayButton::Left &&
      event.state == shell::TrayButtonState::Up)
    show_main_window(app);
}

Status build_tray(shell::App& app, ForceSyncBody force_sync) {
  shell::TrayIconSetup setup;
  TrayMenuIds ids;
  ids.open = setup.menu.append_item("Abrir Kerbvane Desktop");
  ids.sync = setup.menu.append_item("Forcar Sincronizacao");
  setup.menu.append_separator();
  ids.quit = setup.menu.append_item("Sair");

  auto image = decode_png(tray_icon_png());
  // The icon data is embedded, so a decode failure stops the process through rt::die instead of
  // returning a Status.
  if (!image) rt::die("the embedded tray icon must exist and decode: " + image.error().chain());

  setup.id = "main";
  setup.icon = std::move(*image);
  setup.tooltip = "Kerbvane Desktop";
  // The icon reports from its own thread; the handlers belong on the main thread.
  setup.on_menu = [&app, ids, force_sync](const std::string& item_id) {
    app.run_on_main([&app, ids, force_sync, item_id] { handle_tray_menu_event(app, ids, force_sync, item_id); });
  };
  setup.on_icon = [&app](const shell::TrayIconEvent& event) {
    app.run_on_main([&app, event] { handle_tray_icon_event(app, event); });
  };
  // A host that draws no menu of its own (swaybar) asks for ours with ContextMenu.
  auto backend = app.state<shell::TrayBackend>();
  // The menu is copied into the lambda, so the popup still has it after setup is moved into
  // show_tray_icon.
  setup.on_context_menu = [&app, ids, force_sync, backend, menu = setup.menu](int x, int y) {
    app.run_on_main([&app, ids, force_sync, backend, menu, x, y] {
      // A backend without popup_menu cannot draw the menu; the request is only logged.
      if (!backend || !backend->popup_menu) return log::debug(kTarget, "no tray menu to show here");
      // A choice in the popup goes through the same handler as the icon's own menu, with the same
      // ids.
      backend->popup_menu(menu, x, y, [&app, ids, force_sync](const std::string& item_id) {
        handle_tray_menu_event(app, ids, force_sync, item_id);
      });
    });
  };
  // Registered before the icon exists: its first report may come from another thread at once.
  auto presence = std::make_shared<shell::TrayPresence>();
  // When a TrayPresence is already registered, manage refuses the new one and on_shown writes to
  // the registered one instead.
  if (!app.manage(presence)) presence = app.state<shell::TrayPresence>();
  setup.on_shown = [presence](bool shown) {
    presence->shown = shown;
    if (shown) log::debug(kTarget, "a tray host shows the tray icon");
    else log::debug(kTarget, "no tray host shows the tray icon");
  };

  auto icon = show_tray_icon(std::move(setup), backend.get(),
                             [&app](std::function<void()> work) { app.run_on_main(std::move(work)); });
  if (!icon) return fail(icon.error());
  // A second build_tray fails here, since only one TrayRegistration can be managed; the icon just
  // created is then dropped with the failure.
  if (!app.manage(std::make_shared<TrayRegistration>(TrayRegistration{std::move(*icon)})))
    return fail("the tray icon `main` already exists");
  log::info(kTarget, "System tray initialized");
  return ok();
}

}  // namespace kv::tray
