// kv_tray_host <fifo> <command...>
// A desktop's tray host for one program run: owns org.kde.StatusNotifierWatcher on the session
// bus, runs the command and exits with its status (128 + the signal that ended it). It prints
//   KV_TRAY_ITEM <service>
// when an item registers, and each line written to <fifo> (a named pipe it creates) is the label
// of a menu entry of the last item to click, as a user picks it from the icon's menu.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tray_host_side.hpp"

namespace {

struct Host {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  std::string item;     // the service of the last item that registered
  std::string pending;  // what came through the pipe and has no line end yet
  int status = 1;
};

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (std::string_view(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item may name itself by its path only; its bus name is then the caller's.
    host->item = service && service[0] != '/' ? service : sender;
    std::printf("KV_TRAY_ITEM %s\n", host->item.c_str());
    std::fflush(stdout);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                      gpointer data) {
  std::string_view n(name);
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  const auto& item = static_cast<Host*>(data)->item;
  const gchar* items[] = {item.c_str(), nullptr};
  return g_variant_new_strv(items, item.empty() ? 0 : 1);
}

GVariant* call(Host& host, const char* path, const char* iface, const char* method, GVariant* params) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(host.bus, host.item.c_str(), path, iface, method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (!r) {
    std::fprintf(stderr, "kv_tray_host: %s: %s\n", method, error->message);
    g_error_free(error);
  }
  return r;
}

// The id of the entry of the item's menu labelled `label` (top level), or -1.
int entry_id(Host& host, const std::string& menu, const std::string& label) {
  GVariant* r = call(host, menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                     g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!r) return -1;
  int found = -1;
  for (const auto& row : kv::test::menu_rows(r))
    if (found < 0 && row.label == label) found = row.id;
  g_variant_unref(r);
  return found;
}

void click(Host& host, const std::string& label) {
  if (host.item.empty()) return (void)std::fprintf(stderr, "kv_tray_host: no item registered\n");
  GVariant* menu_prop = call(host, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  if (!menu_prop) return;
  GVariant* boxed = g_variant_get_child_value(menu_prop, 0);
  GVariant* path = g_variant_get_variant(boxed);
  std::string menu = g_variant_get_string(path, nullptr);
  g_variant_unref(path);
  g_variant_unref(boxed);
  g_variant_unref(menu_prop);
  int id = entry_id(host, menu, label);
  if (id < 0) return (void)std::fprintf(stderr, "kv_tray_host: no menu entry \"%s\"\n", label.c_str());
  GVariant* r = call(host, menu.c_str(), "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
}

gboolean on_pipe(gint fd, GIOCondition, gpointer data) {
  auto* host = static_cast<Host*>(data);
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) host->pending.append(buf, size_t(n));
  for (size_t end; (end = host->pending.find('\n')) != std::string::npos;) {
    std::string label = host->pending.substr(0, end);
    host->pending.erase(0, end + 1);
    click(*host, label);
  }
  return G_SOURCE_CONTINUE;
}

void on_child(GPid, gint wait_status, gpointer data) {
  auto* host = static_cast<Host*>(data);
  host->status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  g_main_loop_quit(host->loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kv_tray_host <fifo> <command...>\n");
    return 2;
  }
  Host host;
  host.loop = g_main_loop_new(nullptr, FALSE);
  GError* error = nullptr;
  host.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!host.bus) {
    std::fprintf(stderr, "kv_tray_host: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kv::test::kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  g_dbus_connection_register_object(host.bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, &host, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(node);
  GVariant* r = g_dbus_connection_call_sync(host.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (!r) {
    std::fprintf(stderr, "kv_tray_host: cannot own the watcher's name: %s\n", error->message);
    return 1;
  }
  g_variant_unref(r);

  // Read and write: the pipe then never reads as ended between two writers.
  if (mkfifo(argv[1], 0600) != 0) return std::perror("kv_tray_host: mkfifo"), 1;
  int fd = open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::perror("kv_tray_host: open"), 1;
  g_unix_fd_add(fd, G_IO_IN, on_pipe, &host);

  GPid child = 0;
  if (!g_spawn_async(nullptr, argv + 2, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                     nullptr, &child, &error)) {
    std::fprintf(stderr, "kv_tray_host: cannot start %s: %s\n", argv[2], error->message);
    return 1;
  }
  g_child_watch_add(child, on_child, &host);
  g_main_loop_run(host.loop);
  return host.status;
}
