// kv_notification_recorder <file> <command...>
// A notification server for one program run: owns org.freedesktop.Notifications on the session
// bus, appends one JSON line {"app_name", "app_icon", "summary", "body", "hints"} to <file> for every
// notification before it answers (a string hint as its text, any other as GVariant text), runs the
// command and exits with its status (128 + the signal that ended it).
#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Introspection data for the one interface registered below; Notify's argument order fixes the
// child indices that on_call reads (0 app, 1 replaces id, 2 icon, 3 summary, 4 body, 6 hints).
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Shared by main and the callbacks below, which all run on the main loop's thread.
std::string g_file;
// Each Notify answers with the next id, whatever its replaces value.
guint32 g_next_id = 1;
// on_child_exit overwrites this before it stops the loop.
int g_exit = 1;
GMainLoop* g_loop = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    // "&s" borrows the string from params, so it stays valid only for the length of this call.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 1, "u", &replaces);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    nlohmann::json hints = nlohmann::json::object();
    // Child 6 is the a{sv} hints dictionary; it comes back as a new reference, released after the
    // loop.
    GVariant* dict = g_variant_get_child_value(params, 6);
    GVariantIter iter;
    g_variant_iter_init(&iter, dict);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed, and the value is a new reference that is released on each round.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        hints[key] = g_variant_get_string(value, nullptr);
      } else {
        // With type annotation on, a non-string hint keeps its type in the text, e.g. a uint32 of
        // 5 prints as "uint32 5".
        gchar* text = g_variant_print(value, TRUE);
        hints[key] = text;
        g_free(text);
      }
      g_variant_unref(value);
    }
    g_variant_unref(dict);
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the reply below goes out.
    std::ofstream(g_file, std::ios::app)
        << nlohmann::json{{"app_name", app}, {"app_icon", icon}, {"summary", summary}, {"body", body}, {"hints", hints}}
               .dump()
        << "\n";
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", g_next_id++));
  } else if (name == "CloseNotification") {
    // A null value answers with an empty tuple.
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else {
    // The only method left in the introspection is GetServerInformation: name, vendor, version and
    // spec version.
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "kv-recorder", "kv", "1", "1.2"));
  }
}

void on_child_exit(GPid pid, gint status, gpointer) {
  // A child ended by SIGTERM (15) gives 143, and a child that exits with 3 gives 3.
  g_exit = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
  // The child watch has reaped the child, and this releases its pid.
  g_spawn_close_pid(pid);
  g_main_loop_quit(g_loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kv_notification_recorder <file> <command...>\n");
    return 2;
  }
  g_file = argv[1];
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusNodeInfo* info = bus ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
  // Only method calls are handled, and the interface declares no properties.
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  if (!info || !g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                                  nullptr, nullptr, &error)) {
    std::fprintf(stderr, "kv_notification_recorder: %s\n", error ? error->message : "no bus");
    return 2;
  }
  // The name is ours before the command starts, so no notification of the run misses us.
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 reply = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
  }
  // Reply 1 means primary owner. With flag 4 (do not queue), a taken name answers 3 and is not
  // queued, and a failed call leaves the reply at 0.
  if (reply != 1) {
    std::fprintf(stderr, "kv_notification_recorder: the notification name is taken\n");
    return 2;
  }
  GPid child = 0;
  // Not reaping lets the child watch collect the status, the path search lets the command be a
  // bare name, and the command reads this process's stdin; argv ends in a null, as spawn needs.
  if (!g_spawn_async(
          nullptr, argv + 2, nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
          nullptr, nullptr, &child, &error)) {
    std::fprintf(stderr, "kv_notification_recorder: %s\n", error->message);
    return 2;
  }
  g_loop = g_main_loop_new(nullptr, FALSE);
  // The child stays unreaped until the watch handles it, so an early exit still reaches
  // on_child_exit once the loop runs.
  g_child_watch_add(child, on_child_exit, nullptr);
  // Notify calls are served from here until the child exits.
  g_main_loop_run(g_loop);
  return g_exit;
}
