/*
 * Serves org.kde.StatusNotifierWatcher at /StatusNotifierWatcher on a private session-bus
 * connection and owns the watcher's well-known name, so an item that registers there is seen as a
 * desktop watcher would see it. Registration calls reach on_method, which passes each service name
 * to record; wait_for_item then hands those names out one at a time, in arrival order. on_property
 * answers property reads from host_registered_, which set_host_registered changes before it emits
 * the matching signal.
 */
#include "fake_watcher.hpp"

#include <gio/gio.h>

#include <stdexcept>

#include "tray_host_side.hpp"

namespace kv::test {
namespace {
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    // "(&s)" borrows the string from params; record builds its own std::string from it before the
    // call returns.
    g_variant_get(params, "(&s)", &service);
    static_cast<FakeWatcher*>(data)->record(service);
  }
  // Every method, RegisterStatusNotifierHost included, gets an empty reply, so no caller is left
  // waiting for an answer.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer data) {
  std::string_view n(name);
  if (n == "IsStatusNotifierHostRegistered")
    return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host_registered());
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  // RegisteredStatusNotifierItems, like any other name, reads as an empty string array.
  return g_variant_new_strv(nullptr, 0);
}
}  // namespace

GDBusConnection* private_session_connection() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) throw std::runtime_error("no session bus");
  // The message-bus flag makes the new connection register with the bus daemon and get a unique
  // name of its own; the caller owns the returned reference.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!c) throw std::runtime_error("cannot connect to the session bus");
  return c;
}

bool request_name(GDBusConnection* bus, const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  guint32 answer = 0;
  if (r) {
    g_variant_get(r, "(u)", &answer);
    g_variant_unref(r);
  }
  // A failed or timed-out call (5000 ms) leaves answer at 0, so it counts as not owning the name.
  return answer == 1;  // the primary owner
}

FakeWatcher::FakeWatcher(bool host_registered) : host_registered_(host_registered) {
  thread_.call([this] {
    bus_ = private_session_connection();
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Static because the connection keeps using the vtable for as long as the object stays
    // registered.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                                   nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The object is exported before the name is taken, so an item that sees the name appear finds
    // the object already there.
    if (!request_name(bus_, "org.kde.StatusNotifierWatcher")) throw std::runtime_error("the watcher's name is taken");
  });
}

FakeWatcher::~FakeWatcher() {
  thread_.call([this] {
    g_dbus_connection_unregister_object(bus_, object_id_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  });
}

void FakeWatcher::set_host_registered(bool registered) {
  thread_.call([&] {
    host_registered_ = registered;
    // A null destination broadcasts the signal; host_registered_ is set first so a listener that
    // re-reads the property gets the new answer.
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
                                  nullptr, nullptr);
  });
}

void FakeWatcher::record(std::string service) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(service));
  cv_.notify_all();
}

std::optional<std::string> FakeWatcher::wait_for_item(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // taken_ counts the names already handed out and items_ is never trimmed, so each name is
  // returned once, in registration order; nullopt means none arrived within the timeout.
  if (!cv_.wait_for(lock, timeout, [&] { return items_.size() > taken_; })) return std::nullopt;
  return items_[taken_++];
}

OwnedName::OwnedName(const std::string& name) : bus_(private_session_connection()) {
  if (!request_name(bus_, name)) throw std::runtime_error("cannot own " + name);
}

OwnedName::~OwnedName() {
  // Closing the connection releases the name it owned.
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

}  // namespace kv::test
