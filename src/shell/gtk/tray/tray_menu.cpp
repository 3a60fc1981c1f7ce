#include "shell/gtk/tray/tray_menu.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace kv::shell::gtk {
namespace {

using OnChoice = std::function<void(const std::string&)>;

// The open menu (a GtkMenu or a window), destroyed when the next one opens or when it closes;
// with a layer-shell menu, the surface under it that takes a click elsewhere.
GtkWidget* open_menu = nullptr;
GtkWidget* open_catcher = nullptr;

void close_open_menu() {
  if (GtkWidget* c = std::exchange(open_catcher, nullptr)) gtk_widget_destroy(c);
  if (!open_menu) return;
  GtkWidget* w = open_menu;
  open_menu = nullptr;
  gtk_widget_destroy(w);
}

// A choice closes the menu first, then is acted on (it may end the program).
void choose(GtkWidget* item) {
  auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kv-item-id"));
  auto* on_choice = static_cast<OnChoice*>(g_object_get_data(G_OBJECT(item), "kv-on-choice"));
  std::string chosen = id ? id : "";
  OnChoice act = on_choice ? *on_choice : OnChoice{};
  close_open_menu();
  if (!chosen.empty() && act) act(chosen);
}

void tag(GtkWidget* item, const TrayMenuEntry& entry, const OnChoice& on_choice) {
  g_object_set_data_full(G_OBJECT(item), "kv-item-id", g_strdup(entry.id.c_str()), g_free);
  g_object_set_data_full(G_OBJECT(item), "kv-on-choice", new OnChoice(on_choice),
                         [](gpointer p) { delete static_cast<OnChoice*>(p); });
}

// X11: a real popup menu, grabbing the pointer and keyboard like any context menu.
void popup_x11_menu(const TrayMenu& menu, int x, int y, const OnChoice& on_choice) {
  GtkWidget* m = gtk_menu_new();
  for (auto& entry : menu.entries()) {
    GtkWidget* item = entry.separator() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.text.c_str());
    if (!entry.separator()) {
      tag(item, entry, on_choice);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* i, gpointer) { choose(GTK_WIDGET(i)); }), nullptr);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m), item);
  }
  gtk_widget_show_all(m);
  // Closed without a choice: let it go after the activation (which comes after this signal).
  g_signal_connect(m, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         [](gpointer w) -> gboolean {
                           if (open_menu == w) close_open_menu();
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  open_menu = m;
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(m), gdk_get_default_root_window(), &at, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
}

gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  close_open_menu();
  return TRUE;
}

// The items, one button each, in a box styled as a menu.
GtkWidget* menu_box(const TrayMenu& menu, const OnChoice& on_choice) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(box), GTK_STYLE_CLASS_MENU);
  for (auto& entry : menu.entries()) {
    if (entry.separator()) {
      gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 2);
      continue;
    }
    GtkWidget* item = gtk_button_new_with_label(entry.text.c_str());
    gtk_button_set_relief(GTK_BUTTON(item), GTK_RELIEF_NONE);
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); GTK_IS_LABEL(label))
      gtk_label_set_xalign(GTK_LABEL(label), 0);
    tag(item, entry, on_choice);
    g_signal_connect(item, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) { choose(GTK_WIDGET(b)); }), nullptr);
    gtk_box_pack_start(GTK_BOX(box), item, FALSE, FALSE, 0);
  }
  return box;
}

// A layer surface, placed from the screen's top-left corner (not below the zones panels keep),
// anchored there with margins.
void place_on_layer(GtkWindow* w, const char* name, GtkLayerShellLayer layer, int left, int top) {
  gtk_layer_init_for_window(w);
  gtk_layer_set_namespace(w, name);
  gtk_layer_set_layer(w, layer);
  gtk_layer_set_exclusive_zone(w, -1);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_LEFT, left);
  gtk_layer_set_margin(w, GTK_LAYER_SHELL_EDGE_TOP, top);
}

// Wayland with the layer shell (sway, KWin): the menu as a surface without a frame at the point
// the host gave, kept on the screen, on the overlay layer, with the keyboard (Escape closes it).
// A layer below, a clear surface over the whole screen takes a click elsewhere, which closes the
// menu as a popup's grab would (compositors stack the surfaces of one layer each their own way).
void popup_layer_menu(const TrayMenu& menu, int x, int y, const OnChoice& on_choice) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle screen{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_geometry(monitor, &screen);

  GtkWidget* catcher = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  place_on_layer(GTK_WINDOW(catcher), "tray-menu-outside", GTK_LAYER_SHELL_LAYER_TOP, 0, 0);
  gtk_layer_set_anchor(GTK_WINDOW(catcher), GTK_LAYER_SHELL_EDGE_RIGHT, TRUE);
  gtk_layer_set_anchor(GTK_WINDOW(catcher), GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
  if (monitor) gtk_layer_set_monitor(GTK_WINDOW(catcher), monitor);
  if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(catcher))) gtk_widget_set_visual(catcher, v);
  gtk_widget_set_app_paintable(catcher, TRUE);
  g_signal_connect(catcher, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  gtk_widget_add_events(catcher, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(catcher, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer) -> gboolean {
                     g_idle_add(
                         [](gpointer) -> gboolean {
                           close_open_menu();
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                     return TRUE;
                   }),
                   nullptr);

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), g_get_application_name());
  GtkWidget* box = menu_box(menu, on_choice);
  gtk_container_add(GTK_CONTAINER(w), box);
  gtk_widget_show_all(box);
  GtkRequisition size{};
  gtk_widget_get_preferred_size(box, nullptr, &size);
  // The point is the screen's; the margins are the monitor's, and the whole menu stays on it.
  int left = x - screen.x, top = y - screen.y;
  if (screen.width > 0) left = std::min(left, screen.width - size.width);
  if (screen.height > 0) top = std::min(top, screen.height - size.height);
  place_on_layer(GTK_WINDOW(w), "tray-menu", GTK_LAYER_SHELL_LAYER_OVERLAY, std::max(left, 0), std::max(top, 0));
  if (monitor) gtk_layer_set_monitor(GTK_WINDOW(w), monitor);
  gtk_layer_set_keyboard_mode(GTK_WINDOW(w), GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  g_signal_connect(w, "key-press-event", G_CALLBACK(on_window_key), nullptr);

  open_catcher = catcher;
  open_menu = w;
  gtk_widget_show_all(catcher);
  gtk_widget_show_all(w);
}

// Wayland without the layer shell: a small window of the items, closed when it loses the focus.
void popup_window_menu(const TrayMenu& menu, const OnChoice& on_choice) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), g_get_application_name());  // the product's name, as the shell set it
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(w), FALSE);  // tiling compositors float a window of fixed size
  gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
  // Not a popup type: on Wayland GDK maps those only with a parent, which a tray menu has not.
  gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_container_add(GTK_CONTAINER(w), menu_box(menu, on_choice));
  g_signal_connect(w, "key-press-event", G_CALLBACK(on_window_key), nullptr);
  // Closed once it has had the focus and lost it (a click elsewhere), as a menu is. On Wayland
  // GTK tells of that only through the window's state (xdg-shell's "activated").
  g_signal_connect(w, "window-state-event", G_CALLBACK(+[](GtkWidget* self, GdkEventWindowState* e, gpointer) {
                     if (!(e->changed_mask & GDK_WINDOW_STATE_FOCUSED)) return FALSE;
                     if (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) {
                       g_object_set_data(G_OBJECT(self), "kv-was-focused", GINT_TO_POINTER(1));
                     } else if (g_object_get_data(G_OBJECT(self), "kv-was-focused")) {
                       g_idle_add(
                           [](gpointer self) -> gboolean {
                             if (open_menu == self) close_open_menu();
                             return G_SOURCE_REMOVE;
                           },
                           self);
                     }
                     return FALSE;
                   }),
                   nullptr);
  open_menu = w;
  gtk_widget_show_all(w);
  gtk_window_present(GTK_WINDOW(w));
}

}  // namespace

void popup_tray_menu(const TrayMenu& menu, int x, int y, std::function<void(const std::string&)> on_choice) {
  close_open_menu();
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) return popup_x11_menu(menu, x, y, on_choice);
  if (GDK_IS_WAYLAND_DISPLAY(display) && gtk_layer_is_supported()) return popup_layer_menu(menu, x, y, on_choice);
  popup_window_menu(menu, on_choice);
}

}  // namespace kv::shell::gtk
