#include "shell/gtk/tray/tray_menu.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace kv::shell::gtk {
namespace {

using OnChoice = std::function<void(const std::string&)>;

// The open menu (a GtkMenu or a window), destroyed when the next one opens or when it closes.
GtkWidget* open_menu = nullptr;

void close_open_menu() {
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

// Wayland: a small window of the items, closed when it loses the focus.
void popup_window_menu(const TrayMenu& menu, const OnChoice& on_choice) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), g_get_application_name());  // the product's name, as the shell set it
  gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(w), FALSE);  // tiling compositors float a window of fixed size
  gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
  // Not a popup type: on Wayland GDK maps those only with a parent, which a tray menu has not.
  gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_DIALOG);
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
  gtk_container_add(GTK_CONTAINER(w), box);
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
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) return popup_x11_menu(menu, x, y, on_choice);
  popup_window_menu(menu, on_choice);
}

}  // namespace kv::shell::gtk
