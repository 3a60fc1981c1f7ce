// kv_tray_host <fifo> <command...>  |  kv_tray_host <fifo> -
// A desktop's tray host for one program run: owns org.kde.StatusNotifierWatcher on the session
// bus, runs the command and exits with its status (128 + the signal that ended it); with "-" in
// place of a command it runs none, prints KV_TRAY_READY once it owns the name and ends (0) on
// SIGTERM, as a panel that starts after the program and may restart (KV_TRAY_READY <pid>: the
// process to end). It prints
//   KV_TRAY_ITEM <service>
// when an item registers, and each line written to <fifo> (a named pipe it creates) is the label
// of a menu entry of the last item to click, as a user picks it from the icon's menu; it prints
//   KV_TRAY_CLICKED <label>
// once it has.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <string>

#include "tray_host_side.hpp"

namespace {

struct Host {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  std::string item;                // the service of the last item that registered
  std::string pending;             // what came through the pipe and has no line end yet
  std::deque<std::string> clicks;  // labels to click, oldest first
  int tries = 0;                   // of the oldest click
  bool ticking = false;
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

// A method call on the registered item's process; a failure is kept in `why`.
GVariant* call(Host& host, const char* path, const char* iface, const char* method, GVariant* params,
               std::string& why) {
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(host.bus, host.item.c_str(), path, iface, method, params, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &error);
  if (!r) {
    why = std::string(method) + ": " + error->message;
    g_error_free(error);
  }
  return r;
}

// Clicks the entry labelled `label` of the item's menu (top level); false, with `why`, while
// there is no such entry on the bus (the menu may be exported after the item registered).
bool click(Host& host, const std::string& label, std::string& why) {
  if (host.item.empty()) return why = "no item registered", false;
  GVariant* menu_prop = call(host, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), why);
  if (!menu_prop) return false;
  GVariant* boxed = g_variant_get_child_value(menu_prop, 0);
  GVariant* path = g_variant_get_variant(boxed);
  std::string menu = g_variant_get_string(path, nullptr);
  g_variant_unref(path);
  g_variant_unref(boxed);
  g_variant_unref(menu_prop);
  GVariant* layout = call(host, menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), why);
  if (!layout) return false;
  int id = -1;
  for (const auto& row : kv::test::menu_rows(layout))
    if (id < 0 && row.label == label) id = row.id;
  g_variant_unref(layout);
  if (id < 0) return why = "no menu entry \"" + label + "\"", false;
  GVariant* r = call(host, menu.c_str(), "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), why);
  if (!r) return false;
  g_variant_unref(r);
  std::printf("KV_TRAY_CLICKED %s\n", label.c_str());
  std::fflush(stdout);
  return true;
}

// Tries the clicks asked for, oldest first, every 50 ms for 30 s each at most.
gboolean on_click_tick(gpointer data) {
  auto* host = static_cast<Host*>(data);
  while (!host->clicks.empty()) {
    std::string why;
    if (click(*host, host->clicks.front(), why)) {
      host->clicks.pop_front();
      host->tries = 0;
    } else if (++host->tries >= 600) {
      std::fprintf(stderr, "kv_tray_host: cannot click \"%s\": %s\n", host->clicks.front().c_str(), why.c_str());
      host->clicks.pop_front();
      host->tries = 0;
    } else {
      return G_SOURCE_CONTINUE;
    }
  }
  host->ticking = false;
  return G_SOURCE_REMOVE;
}

gboolean on_pipe(gint fd, GIOCondition, gpointer data) {
  auto* host = static_cast<Host*>(data);
  char buf[256];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) host->pending.append(buf, size_t(n));
  for (size_t end; (end = host->pending.find('\n')) != std::string::npos;) {
    host->clicks.push_back(host->pending.substr(0, end));
    host->pending.erase(0, end + 1);
  }
  if (!host->clicks.empty() && !host->ticking) {
    host->ticking = true;
    g_timeout_add(50, on_click_tick, host);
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
  guint32 owned = 0;
  g_variant_get(r, "(u)", &owned);
  g_variant_unref(r);
  if (owned != 1) {  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
    std::fprintf(stderr, "kv_tray_host: another process owns the watcher's name\n");
    return 1;
  }

  // Read and write: the pipe then never reads as ended between two writers.
  if (mkfifo(argv[1], 0600) != 0) return std::perror("kv_tray_host: mkfifo"), 1;
  int fd = open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::perror("kv_tray_host: open"), 1;
  g_unix_fd_add(fd, G_IO_IN, on_pipe, &host);

  if (std::string_view(argv[2]) == "-" && argc == 3) {
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean {
          auto* host = static_cast<Host*>(data);
          host->status = 0;
          g_main_loop_quit(host->loop);
          return G_SOURCE_REMOVE;
        },
        &host);
    std::printf("KV_TRAY_READY %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    g_main_loop_run(host.loop);
    return host.status;
  }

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
