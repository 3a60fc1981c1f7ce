/*
 * Holds the watcher's introspection XML and decodes a dbusmenu GetLayout reply into the top-level
 * rows a host would show.
 */
#include "tray_host_side.hpp"

#include <gio/gio.h>

namespace kv::test {

// FakeWatcher registers the first interface of this node, so this interface must stay first.
const char* const kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

std::vector<MenuRow> menu_rows(GVariant* layout_reply) {
  std::vector<MenuRow> rows;
  guint revision;
  GVariant* layout;
  g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &layout);
  // Child 2 of the root item (id, properties, children) is its array of children, each boxed in a
  // variant.
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint id;
    GVariant* props;
    GVariant* sub;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, &sub);
    const gchar* label = "";
    const gchar* type = "standard";
    // Absent keys keep the defaults, so a row without a label has "" and a row without a type is
    // "standard".
    g_variant_lookup(props, "label", "&s", &label);
    g_variant_lookup(props, "type", "&s", &type);
    // The borrowed label and type are copied into the row here, before props, which owns them, is
    // released.
    rows.push_back({id, label, type});
    g_variant_unref(props);
    // Each row's own children are dropped: only the top level is returned.
    g_variant_unref(sub);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  return rows;
}

}  // namespace kv::test
