/*
 * Exports a StatusNotifierItem object and a dbusmenu menu on the session bus and keeps track of
 * whether a host shows them. create builds an Exported on the item's GLib thread, and its start
 * exports the object, builds the menu, takes a per-item bus name, subscribes to watcher and
 * NameOwnerChanged signals and watches the watcher's name. Each appearance of the watcher sends
 * RegisterStatusNotifierItem; success sets registered and begins a host check, an asynchronous
 * chain of a property Get and ListNames whose result reaches on_shown only if no newer check has
 * started. The destructor, also run on that thread, cancels pending calls first.
 */
#include "tray/status_notifier_item.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "support/log.hpp"
#include "tray/png_image.hpp"

namespace kv::tray {
namespace {

constexpr std::string_view kTarget = "orvanta_client_lib::tray";

// Parsed by start; the single interface is exported at kItemPath, its read-only properties
// answered by property() and its methods by on_method.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Tells apart the items of one process (tests build more than one).
std::atomic<unsigned> item_serial{0};

// A host shows the item when the watcher says one is registered; KDE's watcher (kded5) says so
// with no host running, so there a host's own name on the bus must be seen as well.
constexpr std::string_view kHostNamePrefixes[] = {"org.kde.StatusNotifierHost-", "org.freedesktop.StatusNotifierHost-"};
// The bus name kded5 holds; on_names treats it being present with no host name as not shown.
constexpr const char* kKdeWatcherOwner = "org.kde.kded5";

// Host names carry a suffix after the dash, so only the prefix is compared.
bool is_host_name(std::string_view name) {
  for (auto prefix : kHostNamePrefixes)
    if (name.starts_with(prefix)) return true;
  return false;
}

// The cancellable is cancelled only in ~Exported, so a cancelled call means its Exported is gone
// and the callback must not touch it.
bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

struct StatusNotifierItem::Exported {
  shell::TrayIconSetup setup;
  OnWatcher on_watcher;
  GDBusConnection* bus = nullptr;
  // One cancellable for every asynchronous call, so cancelling it once ends them all.
  GCancellable* cancellable = g_cancellable_new();
  std::string bus_name;
  // Converted once in create from setup.icon, so pixmaps() only wraps these bytes.
  std::vector<uint8_t> argb;
  guint object_id = 0;
  guint watch_id = 0;
  guint host_signals_id = 0;
  guint name_signals_id = 0;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  bool registered = false;
  unsigned host_check = 0;  // answers of an older check are dropped
  // Empty until the first report, so that first report reaches on_shown whether it is true or
  // false.
  std::optional<bool> shown;

  // A one-element array: the single size of the icon in setup.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&b, "(ii@ay)", setup.icon.width, setup.icon.height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
    return g_variant_builder_end(&b);
  }

  // A new value per read; an unknown name gives nullptr, which on_get_property turns into an
  // UnknownProperty error.
  GVariant* property(const char* name) const {
    std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(setup.id.c_str());
    if (n == "Title") return g_variant_new_string(setup.tooltip.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    // Empty names leave the pixmap as the only icon offered.
    if (n == "IconName" || n == "AttentionIconName") return g_variant_new_string("");
    if (n == "IconPixmap") return pixmaps();
    // Icon name empty, the pixmap, the tooltip text as title, an empty description.
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), setup.tooltip.c_str(), "");
    // The host calls Activate for a left click; the menu comes from dbusmenu, or from ContextMenu
    // where the host draws no menu of its own.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Each method becomes a Click with state Up; no Down event is made.
  void icon_event(shell::TrayButton button) const {
    if (setup.on_icon) setup.on_icon({shell::TrayEventKind::Click, button, shell::TrayButtonState::Up});
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Exported*>(data);
    std::string_view m(method);
    gint x = 0, y = 0;
    // Only ContextMenu's coordinates are read; the arguments of Activate, SecondaryActivate and
    // Scroll are ignored.
    if (m == "ContextMenu") g_variant_get(params, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(invocation, nullptr);  // answered first: hosts do not wait on us
    // Activate maps to Left, SecondaryActivate to Middle, ContextMenu to Right followed by
    // on_context_menu; Scroll is answered but raises no event.
    if (m == "Activate") {
      self->icon_event(shell::TrayButton::Left);
    } else if (m == "SecondaryActivate") {
      self->icon_event(shell::TrayButton::Middle);
    } else if (m == "ContextMenu") {
      self->icon_event(shell::TrayButton::Right);
      if (self->setup.on_context_menu) self->setup.on_context_menu(x, y);
    }
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
    GVariant* v = static_cast<Exported*>(data)->property(name);
    // GDBus expects the error set whenever the getter returns nullptr.
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return v;
  }

  // The id is the string build_menu attached; separators carry none and are not connected.
  static void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<Exported*>(data);
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kv-item-id"));
    if (id && self->setup.on_menu) self->setup.on_menu(id);
  }

  // Only changes reach on_shown, so repeated checks with the same outcome stay silent.
  void report_shown(bool now) {
    if (shown == now) return;
    shown = now;
    if (setup.on_shown) setup.on_shown(now);
  }

  // One check of whether a host shows the item: the watcher's word, then the bus's names.
  struct HostCheck {
    // Allocated per check and passed as call data; each callback takes it back into a unique_ptr.
    Exported* self;
    unsigned serial;
    bool current() const { return serial == self->host_check; }
  };

  // Bumping the serial first voids every check in flight: with check 3 pending, a vanished watcher
  // makes the serial 4 and reports false, and check 3's answer then fails current().
  void check_host() {
    ++host_check;
    if (!registered) return report_shown(false);
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, cancellable, on_host_answer, new HostCheck{this, host_check});
  }

  static void on_host_answer(GObject* source, GAsyncResult* res, gpointer data) {
    // Freed on every return unless released into the ListNames call.
    std::unique_ptr<HostCheck> check(static_cast<HostCheck*>(data));
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    // Returns before reading check->self, which may already be deleted.
    if (cancelled(error)) return g_error_free(error);  // the item is gone
    gboolean host = FALSE;
    // A failed call or a value that is not a boolean leaves host FALSE, counting as no host.
    if (r) {
      GVariant* boxed = nullptr;
      g_variant_get(r, "(v)", &boxed);
      if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(boxed);
      g_variant_unref(boxed);
      g_variant_unref(r);
    }
    if (error) g_error_free(error);
    Exported* self = check->self;
    // Checked only after the reply and error are freed, so a stale answer leaks nothing.
    if (!check->current()) return;
    if (!host) return self->report_shown(false);
    // The same HostCheck, and so the same serial, goes on to on_names.
    g_dbus_connection_call(self->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ListNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                           self->cancellable, on_names, check.release());
  }

  static void on_names(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<HostCheck> check(static_cast<HostCheck*>(data));
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (cancelled(error)) return g_error_free(error);
    if (error) g_error_free(error);
    bool host_name = false, kde_watcher = false;
    if (r) {
      GVariantIter* names = nullptr;
      const gchar* name = nullptr;
      g_variant_get(r, "(as)", &names);
      // The flags are gathered over every name; a failed call leaves both false.
      while (g_variant_iter_loop(names, "&s", &name)) {
        host_name = host_name || is_host_name(name);
        kde_watcher = kde_watcher || std::string_view(name) == kKdeWatcherOwner;
      }
      g_variant_iter_free(names);
      g_variant_unref(r);
    }
    // A host name means shown; with none, kded5's presence means not shown, and its absence means
    // the watcher's word is taken.
    if (check->current()) check->self->report_shown(host_name || !kde_watcher);
  }

  // Here the call data is the Exported itself, so it is read only after the cancellation check.
  static void on_registered(GObject* source, GAsyncResult* res, gpointer data) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (r) g_variant_unref(r);
    if (cancelled(error)) return g_error_free(error);
    auto* self = static_cast<Exported*>(data);
    if (error) {
      // A refusal leaves registered false; registering is tried again only when a watcher appears
      // again.
      log::debug(kTarget, "status notifier watcher refused the tray icon: {}", error->message);
      g_error_free(error);
      return;
    }
    self->registered = true;
    if (self->on_watcher) self->on_watcher(true);
    self->check_host();
  }

  // A watcher appeared (at start, when a host starts later, after it restarted): register with it.
  static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    // Sent to the owner's unique name, so the registration goes to the process that just appeared.
    auto* self = static_cast<Exported*>(data);
    g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           self->cancellable, on_registered, self);
  }

  // on_watcher hears false only if the item had been registered; check_host then reports not
  // shown, as registered is now false.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<Exported*>(data);
    bool was = self->registered;
    self->registered = false;
    if (was && self->on_watcher) self->on_watcher(false);
    self->check_host();
  }

  // The watcher tells of hosts coming and going; a host's own name may come or go as well.
  static void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                             GVariant* params, gpointer data) {
    auto* self = static_cast<Exported*>(data);
    // Both subscriptions share this handler: any watcher signal starts a check, NameOwnerChanged
    // only for a host name or kded5.
    if (std::string_view(signal) == "NameOwnerChanged") {
      const gchar* name = nullptr;
      // The old and new owner are skipped by passing nullptr.
      g_variant_get(params, "(&sss)", &name, nullptr, nullptr);
      if (!is_host_name(name) && std::string_view(name) != kKdeWatcherOwner) return;
    }
    self->check_host();
  }

  void build_menu() {
    menu_root = dbusmenu_menuitem_new();
    for (auto& entry : setup.menu.entries()) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (entry.separator()) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        // A copy of the id, freed with the item.
        g_object_set_data_full(G_OBJECT(item), "kv-item-id", g_strdup(entry.id.c_str()), g_free);
        // The handler gets this Exported, whose destructor unreferences the root and with it these
        // items.
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), this);
      }
      dbusmenu_menuitem_child_append(menu_root, item);
      // The root now holds the child, so the local reference is dropped.
      g_object_unref(item);
    }
    // Exported at kMenuPath, the path the Menu property gives out.
    menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server, menu_root);
  }

  Status start() {
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (!node) return fail(std::string("tray interface: ") + error->message);
    // No setter, as every property is read-only; static so it outlives the registration.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (!object_id) {
      std::string why = error->message;
      g_error_free(error);
      return fail("cannot export the tray icon: " + why);
    }
    build_menu();
    // Unique per process and item: pid 4242's second item is org.kde.StatusNotifierItem-4242-2.
    bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++item_serial);
    // Answered by the bus itself: waited for without a time limit (a late answer is no failure).
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", bus_name.c_str(), 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error);
    // Without a reply start fails; bus_name is already set, so the destructor still sends
    // ReleaseName.
    if (!r) {
      std::string why = error->message;
      g_error_free(error);
      return fail("cannot name the tray icon on the session bus: " + why);
    }
    g_variant_unref(r);
    // Any member sent by the watcher on /StatusNotifierWatcher.
    host_signals_id = g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherName, nullptr,
                                                         "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_host_signal, this, nullptr);
    // Every name's NameOwnerChanged; on_host_signal filters them.
    name_signals_id = g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                         "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                                         G_DBUS_SIGNAL_FLAGS_NONE, on_host_signal, this, nullptr);
    // on_watcher_appeared runs for the current owner and each later one, on_watcher_vanished
    // whenever no owner is left.
    watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                              on_watcher_vanished, this, nullptr);
    return ok();
  }

  // Cancelling first makes pending callbacks return untouched; signals, watch and object go next
  // so no new callbacks come; the bus goes last as the steps before use it.
  ~Exported() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (host_signals_id) g_dbus_connection_signal_unsubscribe(bus, host_signals_id);
    if (name_signals_id) g_dbus_connection_signal_unsubscribe(bus, name_signals_id);
    if (object_id) g_dbus_connection_unregister_object(bus, object_id);
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (!bus_name.empty()) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    if (bus) g_object_unref(bus);
  }
};

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(GDBusConnection* bus, shell::TrayIconSetup setup,
                                                                       OnWatcher on_watcher) {
  // The constructor is private, so make_unique cannot be used.
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem());
  // Built on the item's own thread, so that D-Bus calls and menu clicks are dispatched there.
  Status started = item->thread_.call([&]() -> Status {
    auto* e = new Exported();
    e->bus = bus;
    // Converted before setup is moved into Exported.
    e->argb = to_argb32_network_order(setup.icon);
    e->setup = std::move(setup);
    e->on_watcher = std::move(on_watcher);
    Status s = e->start();
    if (!s) {
      // The destructor undoes only the steps that took place, each guarded by a nonzero id or
      // pointer, and unreferences the bus.
      delete e;
      return s;
    }
    item->exported_ = e;
    return ok();
  });
  // exported_ stays null, so the item's destructor deletes nothing.
  if (!started) return fail(started.error());
  return item;
}

StatusNotifierItem::~StatusNotifierItem() {
  // Deleted on the GLib thread, where every D-Bus callback of the item is dispatched.
  thread_.call([this] { delete exported_; });
}

}  // namespace kv::tray
