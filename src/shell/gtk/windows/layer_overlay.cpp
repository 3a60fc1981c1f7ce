#include "shell/gtk/windows/layer_overlay.hpp"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

namespace kv::shell::gtk {
namespace {
constexpr const char* kNamespace = "live-overlay";

// The name of the compositor's process at the other end of the display's socket.
std::string compositor_name(GdkDisplay* display) {
  int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(peer.pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}
}  // namespace

bool LayerOverlay::supported(GtkWindow* window) {
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))) && gtk_layer_is_supported();
}

LayerOverlay::LayerOverlay(GtkWindow* window, GtkWidget* content, int x, int y, int width, int height)
    : window_(window), content_(content) {
  // sway gives a drag's pointer coordinates relative to where the surface was at the press.
  from_press_ = compositor_name(gtk_widget_get_display(GTK_WIDGET(window_))) == "sway";
  gtk_layer_init_for_window(window_);
  gtk_layer_set_namespace(window_, kNamespace);
  // The top layer stays below a fullscreen window; the overlay layer is drawn above it.
  gtk_layer_set_layer(window_, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
  gtk_layer_set_anchor(window_, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
  gtk_layer_set_keyboard_mode(window_, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  // Placed from the screen's edge, not below the zones panels keep for themselves.
  gtk_layer_set_exclusive_zone(window_, -1);
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_LEFT, std::max(x, 0));
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_TOP, std::max(y, 0));
  set_size(width, height);
  g_signal_connect(window_, "unmap", G_CALLBACK(on_unmap), this);
}

LayerOverlay::~LayerOverlay() {
  end_drag();
  g_signal_handlers_disconnect_by_data(window_, this);
}

void LayerOverlay::set_size(int width, int height) { gtk_widget_set_size_request(content_, width, height); }

void LayerOverlay::press(double x, double y) {
  pressed_ = true;
  press_x_ = last_x_ = x, press_y_ = last_y_ = y;
}

void LayerOverlay::motion(double x, double y) {
  last_x_ = x, last_y_ = y;
  if (dragging_) follow(x, y);
}

void LayerOverlay::release() {
  pressed_ = false;
  end_drag();
}

void LayerOverlay::start_drag() {
  // The page asks once the press has reached it; a click already over asks too late.
  if (!pressed_ || dragging_ || !gtk_widget_get_realized(GTK_WIDGET(window_))) return;
  dragging_ = true;
  committed_left_ = gtk_layer_get_margin(window_, GTK_LAYER_SHELL_EDGE_LEFT);
  committed_top_ = gtk_layer_get_margin(window_, GTK_LAYER_SHELL_EDGE_TOP);
  clock_ = from_press_ ? nullptr : gtk_widget_get_frame_clock(GTK_WIDGET(window_));
  if (clock_) {
    g_object_ref(clock_);
    after_paint_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(on_after_paint), this);
  }
  follow(last_x_, last_y_);  // motion that came before the page's ask
}

void LayerOverlay::end_drag() {
  dragging_ = false;
  if (clock_) {
    g_signal_handler_disconnect(clock_, after_paint_);
    g_object_unref(clock_);
    clock_ = nullptr, after_paint_ = 0;
  }
}

void LayerOverlay::follow(double x, double y) {
  int left = committed_left_ + int(std::lround(x - press_x_));
  int top = committed_top_ + int(std::lround(y - press_y_));
  // Kept on its screen, so that it can always be taken back.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (m) {
    GdkRectangle area;
    gdk_monitor_get_geometry(m, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    left = std::min(left, area.width - width), top = std::min(top, area.height - height);
  }
  left = std::max(left, 0), top = std::max(top, 0);
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_LEFT, left);
  gtk_layer_set_margin(window_, GTK_LAYER_SHELL_EDGE_TOP, top);
}

void LayerOverlay::on_after_paint(GdkFrameClock*, gpointer self) {
  // A paint commits the margins set so far; the pointer events after it are relative to them.
  auto* o = static_cast<LayerOverlay*>(self);
  o->committed_left_ = gtk_layer_get_margin(o->window_, GTK_LAYER_SHELL_EDGE_LEFT);
  o->committed_top_ = gtk_layer_get_margin(o->window_, GTK_LAYER_SHELL_EDGE_TOP);
}

void LayerOverlay::on_unmap(GtkWidget*, gpointer self) {
  auto* o = static_cast<LayerOverlay*>(self);
  o->pressed_ = false;
  o->end_drag();
}

}  // namespace kv::shell::gtk
