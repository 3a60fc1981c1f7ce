/*
 * Puts the tray icon in an X11 XEmbed system tray and builds the GTK tray backend. XembedIcon
 * turns a TrayIconSetup into a GtkStatusIcon and one GtkMenu kept for its whole life. A click on
 * the icon is first reported through on_icon_ and then opens that menu at the pointer. A chosen
 * item passes its id to on_menu_, and each docking change reaches on_shown_, with every handler
 * getting the icon object as its data.
 */
#include "shell/gtk/tray/tray_xembed.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "shell/gtk/tray/tray_menu.hpp"

namespace kv::shell::gtk {
namespace {

// GtkStatusIcon is deprecated in GTK 3 but is what XEmbed trays show.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

class XembedIcon final : public TrayIcon {
 public:
  explicit XembedIcon(const TrayIconSetup& setup)
      : on_menu_(setup.on_menu), on_icon_(setup.on_icon), on_shown_(setup.on_shown) {
    // Wraps the setup's RGBA bytes without copying them: 8 bits per channel with alpha, rows of
    // width * 4 bytes, so a 16-pixel-wide icon has 64-byte rows.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(setup.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, setup.icon.width,
                                                 setup.icon.height, setup.icon.width * 4, nullptr, nullptr);
    GdkPixbuf* owned = gdk_pixbuf_copy(pixbuf);  // the setup's bytes do not outlive this call
    g_object_unref(pixbuf);
    icon_ = gtk_status_icon_new_from_pixbuf(owned);
    g_object_unref(owned);
    gtk_status_icon_set_tooltip_text(icon_, setup.tooltip.c_str());
    gtk_status_icon_set_title(icon_, setup.tooltip.c_str());
    gtk_status_icon_set_name(icon_, setup.id.c_str());

    menu_ = gtk_menu_new();
    // Sinks the floating reference so the menu is owned here across popups; the destructor both
    // destroys it and drops this reference.
    g_object_ref_sink(menu_);
    for (auto& entry : setup.menu.entries()) {
      GtkWidget* item = entry.separator() ? gtk_separator_menu_item_new()
                                          : gtk_menu_item_new_with_label(entry.text.c_str());
      if (!entry.separator()) {
        // The id is stored on the item and freed with it, and on_item reads it back on activation;
        // separators carry no id and get no handler.
        g_object_set_data_full(G_OBJECT(item), "kv-item-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
    g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    // A tray on the screen docks the icon; until then (and when the tray goes) it is not seen.
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    // Reports the docking state at once, so on_shown_ learns it at construction and not only at a
    // later change.
    report_embedded();
  }

  ~XembedIcon() override {
    // Disconnects the icon's handlers first, since each one holds this object, so no signal
    // reaches it during or after the teardown.
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    g_object_unref(icon_);
  }

 private:
  void click(TrayButton button) {
    if (on_icon_) on_icon_({TrayEventKind::Click, button, TrayButtonState::Up});
  }
  void popup() { gtk_menu_popup_at_pointer(GTK_MENU(menu_), nullptr); }
  void report_embedded() {
    if (on_shown_) on_shown_(gtk_status_icon_is_embedded(icon_));
  }
  static void on_embedded(GObject*, GParamSpec*, gpointer self) { static_cast<XembedIcon*>(self)->report_embedded(); }

  // A left click shows the main window and opens the menu as well.
  static void on_activate(GtkStatusIcon*, gpointer self) {
    static_cast<XembedIcon*>(self)->click(TrayButton::Left);
    static_cast<XembedIcon*>(self)->popup();
  }
  static void on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
    static_cast<XembedIcon*>(self)->click(TrayButton::Right);
    static_cast<XembedIcon*>(self)->popup();
  }
  static void on_item(GtkMenuItem* item, gpointer self) {
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kv-item-id"));
    auto& on_menu = static_cast<XembedIcon*>(self)->on_menu_;
    if (id && on_menu) on_menu(id);
  }

  std::function<void(const std::string&)> on_menu_;
  std::function<void(const TrayIconEvent&)> on_icon_;
  std::function<void(bool)> on_shown_;
  GtkStatusIcon* icon_;
  GtkWidget* menu_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

TrayBackend gtk_tray_backend() {
  TrayBackend backend;
  backend.popup_menu = popup_tray_menu;
  // On any other display create_fallback stays as the default-constructed TrayBackend left it, and
  // no XEmbed icon is made.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
    backend.create_fallback = [](const TrayIconSetup& setup) -> Result<std::unique_ptr<TrayIcon>> {
      return std::unique_ptr<TrayIcon>(std::make_unique<XembedIcon>(setup));
    };
  return backend;
}

}  // namespace kv::shell::gtk
