#include "tray/tray_backend.hpp"

#include <gio/gio.h>

#include <mutex>
#include <optional>

#include "support/log.hpp"
#include "tray/status_notifier_item.hpp"

namespace kv::tray {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::tray";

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

// What both forms share: the fallback (main thread only) and whether either form is seen.
struct Shared {
  shell::TrayIconSetup fallback_setup;
  std::function<Result<std::unique_ptr<shell::TrayIcon>>(const shell::TrayIconSetup&)> create_fallback;
  std::function<void(bool)> on_shown;
  std::unique_ptr<shell::TrayIcon> fallback;

  std::mutex mutex;
  bool item_shown = false, fallback_shown = false;
  std::optional<bool> reported;

  // Under the lock, so that two threads' reports reach the receiver in the order they were made.
  void seen(bool item, bool shown) {
    std::lock_guard lock(mutex);
    (item ? item_shown : fallback_shown) = shown;
    bool now = item_shown || fallback_shown;
    if (reported == now) return;
    reported = now;
    if (on_shown) on_shown(now);
  }

  void show_fallback() {
    if (fallback || !create_fallback) return;
    auto icon = create_fallback(fallback_setup);
    if (!icon) return log::debug(kTarget, "no fallback tray icon: {}", icon.error().chain());
    fallback = std::move(*icon);
  }
  void drop_fallback() {
    fallback.reset();
    seen(false, false);
  }
};

class TrayController final : public shell::TrayIcon {
 public:
  explicit TrayController(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~TrayController() override {
    item_.reset();  // no more reports from the item's thread
    shared_->fallback.reset();
  }
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<StatusNotifierItem> item_;
};
}  // namespace

Result<std::unique_ptr<shell::TrayIcon>> show_tray_icon(shell::TrayIconSetup setup, const shell::TrayBackend* backend,
                                                        PostToMain post_to_main) {
  auto shared = std::make_shared<Shared>();
  shared->on_shown = setup.on_shown;
  if (backend) shared->create_fallback = backend->create_fallback;
  shared->fallback_setup = setup;
  std::weak_ptr<Shared> weak = shared;
  shared->fallback_setup.on_shown = [weak](bool shown) {
    if (auto s = weak.lock()) s->seen(false, shown);
  };
  auto controller = std::make_unique<TrayController>(shared);
  shared->seen(true, false);  // nothing is seen until a form says so

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    log::debug(kTarget, "no session bus for the tray icon: {}", error ? error->message : "unknown");
    if (error) g_error_free(error);
    shared->show_fallback();
    return std::unique_ptr<shell::TrayIcon>(std::move(controller));
  }
  if (!has_owner(bus, kWatcherName)) shared->show_fallback();

  setup.on_shown = [weak](bool shown) {
    if (auto s = weak.lock()) s->seen(true, shown);
  };
  // A watcher that takes the item replaces the fallback; one that goes brings it back.
  auto on_watcher = [weak, post_to_main](bool registered) {
    post_to_main([weak, registered] {
      if (auto s = weak.lock()) registered ? s->drop_fallback() : s->show_fallback();
    });
  };
  auto item = StatusNotifierItem::create(bus, std::move(setup), std::move(on_watcher));
  if (!item) return fail(item.error());
  controller->item_ = std::move(*item);
  return std::unique_ptr<shell::TrayIcon>(std::move(controller));
}

}  // namespace kv::tray
