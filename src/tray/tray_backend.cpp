#include "tray/tray_backend.hpp"

#include <gio/gio.h>

#include "support/log.hpp"
#include "tray/status_notifier_item.hpp"

namespace kv::tray {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::tray";

class InvisibleIcon final : public shell::TrayIcon {};

// The bus answers this itself, so the call ends with its answer or with the connection: no time
// limit, as an answer that came late would otherwise pick the fallback while a watcher runs.
bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  return owned;
}
}  // namespace

Result<std::unique_ptr<shell::TrayIcon>> show_tray_icon(shell::TrayIconSetup setup,
                                                        const shell::TrayFallback* fallback) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::debug(kTarget, "no session bus for the tray icon: {}", error ? error->message : "unknown");
    if (error) g_error_free(error);
  }
  bool watcher = bus && has_owner(bus, kWatcherName);
  if (!watcher && fallback && fallback->create) {
    if (bus) g_object_unref(bus);
    return fallback->create(setup);
  }
  if (!bus) return std::unique_ptr<shell::TrayIcon>(std::make_unique<InvisibleIcon>());
  auto item = StatusNotifierItem::create(bus, std::move(setup));
  if (!item) return fail(item.error());
  return std::unique_ptr<shell::TrayIcon>(std::move(*item));
}

}  // namespace kv::tray
