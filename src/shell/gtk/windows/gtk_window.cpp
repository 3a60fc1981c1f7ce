#include "shell/gtk/windows/gtk_window.hpp"

#include <gdk/gdkwayland.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <utility>

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/tray/context_menu.hpp"
#include "shell/gtk/web/navigation_policy.hpp"
#include "shell/gtk/bridge/page_bridge.hpp"
#include "shell/gtk/test_hook.hpp"
#include "shell/gtk/windows/desktop_actions.hpp"
#include "shell/gtk/windows/sway_place.hpp"
#include "shell/gtk/windows/wayland_frame.hpp"
#include "support/log.hpp"

namespace kv::shell::gtk {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::shell::window";
// Width of the band along the edges of an undecorated window that resizes it.
constexpr int kResizeBorder = 6;
constexpr std::string_view kMainLabel = "main";

// What the core asks for an overlay: kept above, never focused, without frame or taskbar entry.
bool is_overlay(const WindowOptions& o) { return o.always_on_top && o.skip_taskbar && !o.focus && !o.decorations; }

std::string random_token() {
  std::random_device rd;
  std::string t;
  for (int i = 0; i < 4; ++i) t += fmt::format("{:08x}", rd());
  return t;
}

// The edge under a point of an undecorated window, if any.
bool edge_at(GtkWidget* w, double x, double y, GdkWindowEdge& edge) {
  int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
  bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
  if (top && left) edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if (top && right) edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if (bottom && left) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if (bottom && right) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top) edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left) edge = GDK_WINDOW_EDGE_WEST;
  else if (right) edge = GDK_WINDOW_EDGE_EAST;
  else return false;
  return true;
}

const char* cursor_name(GdkWindowEdge e) {
  switch (e) {
    case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
    case GDK_WINDOW_EDGE_NORTH: return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
    case GDK_WINDOW_EDGE_WEST: return "w-resize";
    case GDK_WINDOW_EDGE_EAST: return "e-resize";
  }
  return "default";
}
}  // namespace

GtkShellWindow::GtkShellWindow(GtkApp& app, WindowOptions options)
    : app_(app),
      options_(std::move(options)),
      events_(app.event_interest(), options_.awaited_events),
      hidden_(options_.hidden_events_every_ms),
      token_(random_token()) {
  build_widgets();
}

GtkShellWindow::~GtkShellWindow() {
  layer_.reset();  // while its window is still there
  end_size_hold();
  if (period_timer_) g_source_remove(period_timer_);
  if (place_timer_) g_source_remove(place_timer_);
  if (manager_) {
    if (bridge_handler_) g_signal_handler_disconnect(manager_, bridge_handler_);
    g_object_unref(manager_);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void GtkShellWindow::build_widgets() {
  const auto& o = options_;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, o.title.c_str());
  gtk_window_set_role(window_, o.label.c_str());
  gtk_window_set_default_size(window_, o.width, o.height);
  last_width_ = wanted_width_ = o.width, last_height_ = wanted_height_ = o.height;
  if (o.min_width || o.min_height) set_min_size(o.min_width.value_or(0), o.min_height.value_or(0));
  if (o.x && o.y) gtk_window_move(window_, *o.x, *o.y);
  else if (o.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window_, o.decorations);
  if (o.resizable) {
    gtk_window_set_resizable(window_, TRUE);
  } else {
    // A non-resizable GtkWindow takes its content's natural size (a web view asks for 200 px);
    // fixing the size through the geometry keeps the size asked for.
    GdkGeometry g{};
    g.min_width = g.max_width = o.width;
    g.min_height = g.max_height = o.height;
    gtk_window_set_geometry_hints(window_, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  if (!o.decorations && o.resizable) hold_size_for_map(o.width, o.height);
  gtk_window_set_keep_above(window_, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, o.skip_taskbar);
  gtk_window_set_focus_on_map(window_, o.focus);
  if (o.transparent) {
    // An RGBA visual lets the page's transparent areas show what is behind the window.
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_))))
      gtk_widget_set_visual(GTK_WIDGET(window_), v);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  manager_ = webkit_user_content_manager_new();
  bridge_handler_ = install_bridge(app_, *this, manager_);
  // Test builds asked for WebKitWebDriver hand window `main`'s view to the automation session; the
  // overlay's view joins it as a second window, so that a test can read what the overlay shows.
  gboolean automated = (o.label == kMainLabel || o.label == "live-overlay") && test_automation_requested();
  // Every other window's page runs in window main's web process (one process and its own memory
  // less, its page's script loaded once); the view keeps its own bridge.
  WebKitWebView* related = nullptr;
  if (o.label != kMainLabel)
    if (auto main = app_.shell_window(std::string(kMainLabel))) related = main->web_view();
  // A related view takes the related one's context: it is given no context of its own.
  view_ = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                 manager_, "is-controlled-by-automation", automated, nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                                 "user-content-manager", manager_, "is-controlled-by-automation",
                                                 automated, nullptr));
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  if (is_overlay(o)) shape_overlay();

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(window_, "show", G_CALLBACK(on_show), this);
  g_signal_connect_after(window_, "map", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  connect_navigation_policy(app_, view_);
  connect_context_menu_filter(view_);

  std::string page = o.url;
  while (!page.empty() && page.front() == '/') page.erase(0, 1);
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + page).c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (o.visible) gtk_widget_show(GTK_WIDGET(window_));
}

void GtkShellWindow::shape_overlay() {
  const auto& o = options_;
  if (LayerOverlay::supported(window_)) {
    layer_ = std::make_unique<LayerOverlay>(window_, GTK_WIDGET(view_), o.x.value_or(0), o.y.value_or(0), o.width,
                                            o.height);
    return;
  }
  // An X11 window (XWayland on a desktop without the layer shell): the window manager never gives
  // it the keyboard, so a click on it leaves the game its keys.
  gtk_window_set_accept_focus(window_, FALSE);
  drag_ = std::make_unique<OverlayDrag>(window_);
}

bool GtkShellWindow::is_visible() const { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkShellWindow::is_minimized() const { return window_ && (state_ & GDK_WINDOW_STATE_ICONIFIED); }
bool GtkShellWindow::is_maximized() const { return window_ && gtk_window_is_maximized(window_); }
void GtkShellWindow::show() {
  if (!window_) return;
  const bool hidden = !gtk_widget_get_visible(GTK_WIDGET(window_));
  if (hidden && !options_.decorations && options_.resizable)
    hold_size_for_map(wanted_width_, wanted_height_);  // the size it had, or was last given
  gtk_widget_show(GTK_WIDGET(window_));
  if (hidden && hidden_at_) return_to_place();
}
void GtkShellWindow::hide() {
  if (!window_) return;
  // sway centres the window when it maps again: where it floats now is kept to put it back (or,
  // hidden again before it was back, where it was to go).
  if (place_timer_) g_source_remove(std::exchange(place_timer_, 0));
  else if (!is_overlay(options_) && gtk_widget_get_visible(GTK_WIDGET(window_)) && tiling_desktop() &&
           GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_))))
    hidden_at_ = sway_floating_place(getpid(), g_get_prgname() ? g_get_prgname() : "", title_text());
  gtk_widget_hide(GTK_WIDGET(window_));
}

std::string GtkShellWindow::title_text() const {
  const char* t = window_ ? gtk_window_get_title(window_) : nullptr;
  return t ? t : "";
}

void GtkShellWindow::return_to_place() {
  if (place_timer_) g_source_remove(std::exchange(place_timer_, 0));
  place_tries_ = 0;
  // sway has the window only once its first frame is drawn: asked again until it is there.
  place_timer_ = g_timeout_add(kPlaceEveryMs, on_place_timer, this);
}

gboolean GtkShellWindow::on_place_timer(gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  const bool placed = w->window_ && w->hidden_at_ &&
                      sway_move_to(getpid(), g_get_prgname() ? g_get_prgname() : "", w->title_text(), *w->hidden_at_);
  if (!placed && ++w->place_tries_ < kPlaceTries && w->window_ && gtk_widget_get_visible(GTK_WIDGET(w->window_)))
    return G_SOURCE_CONTINUE;
  if (!placed) log::debug(kTarget, "window {} shown again: sway did not move it back to its place", w->label());
  w->hidden_at_.reset();
  w->place_timer_ = 0;
  return G_SOURCE_REMOVE;
}
void GtkShellWindow::unminimize() {
  if (window_) gtk_window_deiconify(window_);
}
void GtkShellWindow::minimize() {
  if (window_) gtk_window_iconify(window_);
}
void GtkShellWindow::maximize() {
  if (window_) gtk_window_maximize(window_);
}
void GtkShellWindow::unmaximize() {
  if (window_) gtk_window_unmaximize(window_);
}
bool GtkShellWindow::can_minimize() const { return !tiling_desktop(); }
bool GtkShellWindow::can_maximize() const { return !tiling_desktop(); }
void GtkShellWindow::set_focus() {
  if (!window_) return;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) show();  // presenting shows it too
  gtk_window_present(window_);
}
void GtkShellWindow::set_always_on_top(bool on) {
  if (window_) gtk_window_set_keep_above(window_, on);
}
void GtkShellWindow::set_ignore_cursor_events(bool ignore) {
  options_.click_through = ignore;
  apply_input_shape();
}
void GtkShellWindow::set_size(int w, int h) {
  if (!window_ || w <= 0 || h <= 0) return;
  if (layer_) {
    gtk_window_resize(window_, w, h);
    layer_->set_size(w, h);
    wanted_width_ = w, wanted_height_ = h;
    return;
  }
  // Never larger than the work area of its monitor.
  GdkRectangle area;
  if (work_area(area)) w = std::min(w, area.width), h = std::min(h, area.height);
  if (is_maximized() || (state_ & GDK_WINDOW_STATE_FULLSCREEN)) {
    restore_width_ = w, restore_height_ = h;  // a page's size does not end the maximised state
    return;
  }
  const bool grows = w > last_width_ || h > last_height_;
  wanted_width_ = w, wanted_height_ = h;             // the window reports its new size only later
  if (size_held_) float_where_tiled(window_, w, h);  // the held size is the new one
  gtk_window_resize(window_, w, h);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (gdk && GDK_IS_WAYLAND_WINDOW(gdk)) {
    // A Wayland client can neither learn where its window is nor move it; the compositor places a
    // window as it maps, inside the work area. A window that grows is mapped again for that.
    if (grows && is_visible()) {
      log::debug(kTarget, "window {} grows to {}x{} from {}x{}: mapped again, for the desktop to place it", label(), w,
                 h, last_width_, last_height_);
      gtk_widget_hide(GTK_WIDGET(window_));
      show();
    }
    return;
  }
  keep_on_screen(w, h);
}

bool GtkShellWindow::work_area(GdkRectangle& area) const {
  if (!window_) return false;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return false;
  gdk_monitor_get_workarea(m, &area);
  return area.width > 0 && area.height > 0;
}

void GtkShellWindow::keep_on_screen(int width, int height) {
  GdkRectangle area;
  if (!work_area(area) || !gtk_widget_get_realized(GTK_WIDGET(window_))) return;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  int nx = std::max(area.x, std::min(x, area.x + area.width - width));
  int ny = std::max(area.y, std::min(y, area.y + area.height - height));
  if (nx != x || ny != y) gtk_window_move(window_, nx, ny);
}
void GtkShellWindow::set_min_size(int w, int h) {
  if (!window_) return;
  min_width_ = w, min_height_ = h;
  if (!size_held_) apply_min_size();  // else once the map's hold ends
}
void GtkShellWindow::apply_min_size() {
  GdkGeometry g{};
  g.min_width = std::max(min_width_, 1);
  g.min_height = std::max(min_height_, 1);
  gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
}

void GtkShellWindow::hold_size_for_map(int width, int height) {
  if (size_held_ || !float_where_tiled(window_, width, height)) return;
  size_held_ = true;
}

void GtkShellWindow::end_size_hold() {
  if (hold_clock_) {
    g_signal_handler_disconnect(hold_clock_, hold_paint_);
    g_object_unref(hold_clock_);
    hold_clock_ = nullptr, hold_paint_ = 0;
  }
  if (!size_held_) return;
  size_held_ = false;
  if (window_) apply_min_size();
}

gboolean GtkShellWindow::on_draw(GtkWidget*, cairo_t*, gpointer self) {
  // A Wayland window draws nothing before the compositor's first configure: the commit after this
  // paint maps it, with the held size. The frame clock's handler connected now runs after GDK's,
  // which commits.
  auto* w = static_cast<GtkShellWindow*>(self);
  if (!w->size_held_ || w->hold_clock_) return FALSE;
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(w->window_))) {
    w->hold_clock_ = GDK_FRAME_CLOCK(g_object_ref(clock));
    w->hold_paint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_map_paint), w);
  }
  return FALSE;
}

void GtkShellWindow::on_after_map_paint(GdkFrameClock*, gpointer self) {
  static_cast<GtkShellWindow*>(self)->end_size_hold();
}

void GtkShellWindow::on_map(GtkWidget*, gpointer self) {
  // A window shown again has a new surface: the compositor learns again that it draws its frame.
  auto* w = static_cast<GtkShellWindow*>(self);
  if (w->mapped_once_ && !w->options_.decorations) announce_own_frame(w->window_);
  w->mapped_once_ = true;
}
void GtkShellWindow::center() {
  if (!window_ || is_maximized()) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  if (!m) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  gtk_window_move(window_, area.x + (area.width - wanted_width_) / 2, area.y + (area.height - wanted_height_) / 2);
}
void GtkShellWindow::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkShellWindow::start_dragging() {
  if (!window_) return;
  if (layer_) return layer_->start_drag();
  if (drag_) return drag_->start();
  if (have_press_) {
    gtk_window_begin_move_drag(window_, press_button_, press_x_, press_y_, press_time_);
    return;
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

void GtkShellWindow::deliver(const std::string& event, const nlohmann::ordered_json& payload,
                             const std::string& source_label) {
  if (!view_) return;
  send(events_.route(event, payload, source_label));
}

void GtkShellWindow::add_listener(EventListener listener) { send(events_.add_listener(std::move(listener))); }

void GtkShellWindow::send(std::vector<PageEvents::Delivery> out) {
  if (!view_) return;
  call_page(hidden_.send(std::move(out), is_visible()));
}

void GtkShellWindow::call_page(HiddenDeliveries::Calls calls) {
  if (hidden_.period_running() && !period_timer_)
    period_timer_ = g_timeout_add(static_cast<guint>(hidden_.every_ms()), on_period_end, this);
  else if (!hidden_.period_running() && period_timer_) g_source_remove(std::exchange(period_timer_, 0));
  if (!view_) return;
  auto out = std::move(calls.together);
  out.insert(out.end(), std::make_move_iterator(calls.each.begin()), std::make_move_iterator(calls.each.end()));
  make_call(line_->send(std::move(out)));
}

namespace {
// What a call's end needs to find its window again, if the window is still there.
struct CallTicket {
  std::weak_ptr<DeliveryLine> line;
  GtkShellWindow* window;
  std::uint64_t number;
};
}  // namespace

void GtkShellWindow::make_call(DeliveryLine::Call call) {
  if (call.deliveries.empty() || !view_) return;
  auto* ticket = new CallTicket{line_, this, call.number};
  if (call.deliveries.size() == 1) {
    const auto& d = call.deliveries.front();
    deliver_record(view_, d.handler, d.record, on_call_done, ticket);
  } else {
    deliver_records(view_, call.deliveries, on_call_done, ticket);
  }
}

void GtkShellWindow::on_call_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallTicket> ticket(static_cast<CallTicket*>(data));
  finish_delivery(view, result);
  auto line = ticket->line.lock();
  if (!line) return;  // the window is gone
  ticket->window->make_call(line->done(ticket->number));
}

gboolean GtkShellWindow::on_period_end(gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->period_timer_ = 0;  // this source ends with the return
  w->call_page(w->hidden_.due());
  return G_SOURCE_REMOVE;
}

void GtkShellWindow::on_show(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->call_page(w->hidden_.shown());
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->app_.request_close(*w);
  return TRUE;  // request_close destroys the window itself when the close goes ahead
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->layer_.reset();
  w->drag_.reset();
  w->size_held_ = false;
  w->end_size_hold();
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->events_.close();
  w->hidden_.close();
  w->line_->close();
  w->call_page({});  // ends the period's timer
  w->app_.forget_window(w->label());
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  int width = 0, height = 0;
  gtk_window_get_size(w->window_, &width, &height);
  if (width == w->last_width_ && height == w->last_height_) return FALSE;
  w->last_width_ = w->wanted_width_ = width, w->last_height_ = w->wanted_height_ = height;
  nlohmann::ordered_json size = {{"width", width}, {"height", height}};
  w->deliver("window:resized", size, w->label());
  if (w->app_.hooks().window_event) {
    WindowEvent ev(WindowEventKind::Resized, width, height);
    w->app_.hooks().window_event(w->app_, *w, ev);
  }
  return FALSE;
}

gboolean GtkShellWindow::on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  w->state_ = e->new_window_state;
  // Restored: the size a page asked for meanwhile.
  const auto large = GdkWindowState(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
  if ((e->changed_mask & large) && !(e->new_window_state & large) && w->restore_width_ > 0) {
    int width = std::exchange(w->restore_width_, 0), height = std::exchange(w->restore_height_, 0);
    w->set_size(width, height);
  }
  return FALSE;
}

void GtkShellWindow::on_realize(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (!w->options_.decorations) announce_own_frame(w->window_);
  if (const auto* actions = w->app_.desktop_actions()) actions->name_on(GTK_WIDGET(w->window_));
  w->apply_input_shape();
}

void GtkShellWindow::apply_input_shape() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
  if (!gdk) return;  // not realized yet: on_realize applies it
  if (options_.click_through) {
    // An empty input shape lets the pointer pass through to what lies below.
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, none, 0, 0);
    cairo_region_destroy(none);
  } else {
    gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);  // the whole window again
  }
}

gboolean GtkShellWindow::on_press(GtkWidget* widget, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (e->type != GDK_BUTTON_PRESS || e->button != 1) return FALSE;
  GdkWindowEdge edge;
  if (!w->options_.decorations && w->options_.resizable && !w->is_maximized() && edge_at(widget, e->x, e->y, edge)) {
    // Undecorated windows have no frame to grab: the shell resizes them from the edge band.
    gtk_window_begin_resize_drag(w->window_, edge, e->button, int(e->x_root), int(e->y_root), e->time);
    return TRUE;
  }
  if (w->layer_) w->layer_->press(e->x, e->y);
  if (w->drag_) w->drag_->press(e->x_root, e->y_root);
  w->have_press_ = true;
  w->press_button_ = int(e->button);
  w->press_x_ = int(e->x_root), w->press_y_ = int(e->y_root);
  w->press_time_ = e->time;
  return FALSE;
}

gboolean GtkShellWindow::on_motion(GtkWidget* widget, GdkEventMotion* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (w->layer_) w->layer_->motion(e->x, e->y);
  if (w->drag_) w->drag_->motion(e->x_root, e->y_root);
  if (w->options_.decorations || !w->options_.resizable || w->is_maximized()) return FALSE;
  if (e->state & GDK_BUTTON1_MASK) return FALSE;
  GdkWindowEdge edge;
  if (!edge_at(widget, e->x, e->y, edge)) return FALSE;
  GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(edge));
  gdk_window_set_cursor(gtk_widget_get_window(widget), c);
  if (c) g_object_unref(c);
  return TRUE;  // keeps the page from setting its own cursor over the band
}

gboolean GtkShellWindow::on_release(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkShellWindow*>(self);
  if (e->button == 1 && w->layer_) w->layer_->release();
  if (e->button == 1 && w->drag_) w->drag_->release();
  return FALSE;
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document has none of the old page's callbacks, nor their gathered records.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* w = static_cast<GtkShellWindow*>(self);
  w->events_.clear_listeners();
  w->hidden_.new_document();
  w->line_->new_document();
}

}  // namespace kv::shell::gtk
