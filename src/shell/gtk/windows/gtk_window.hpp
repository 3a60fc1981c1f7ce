#pragma once
// One window of ours: a GtkWindow holding one WebKitWebView that shows a page of the local origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/bridge/delivery_line.hpp"
#include "shell/gtk/bridge/hidden_deliveries.hpp"
#include "shell/gtk/windows/layer_overlay.hpp"
#include "shell/gtk/windows/overlay_drag.hpp"
#include "shell/gtk/windows/sway_place.hpp"
#include "shell/gtk/bridge/page_events.hpp"
#include "shell/window.hpp"

namespace kv::shell::gtk {

class GtkApp;

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkApp& app, WindowOptions options);
  ~GtkShellWindow() override;

  const std::string& label() const override { return options_.label; }
  bool is_visible() const override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  void show() override;
  void hide() override;
  void unminimize() override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  bool can_minimize() const override;
  bool can_maximize() const override;
  void set_focus() override;
  void set_always_on_top(bool on) override;
  void set_ignore_cursor_events(bool ignore) override;
  void set_size(int w, int h) override;
  void set_min_size(int w, int h) override;
  void center() override;
  void destroy() override;

  // Shell side.
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const EventListeners& listeners() const { return events_.listeners(); }
  // Registers a listener of the page; events held for the page's start go out once it has all.
  void add_listener(EventListener listener);
  bool remove_listener(const std::string& event, long id) { return events_.remove_listener(event, id); }
  const std::string& bridge_token() const { return token_; }
  // Starts a move of the window by the pointer, from the press the page is answering.
  void start_dragging();
  // Delivers an event record to every listener of this page that takes it (or holds it while
  // the page starts, see WindowOptions::awaited_events).
  void deliver(const std::string& event, const nlohmann::ordered_json& payload, const std::string& source_label);

 private:
  void build_widgets();
  // Gives an overlay (kept on top, never focused, no frame, no taskbar entry) the form that stays
  // above a fullscreen game on this desktop.
  void shape_overlay();
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_show(GtkWidget*, gpointer self);
  static void on_map(GtkWidget*, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self);
  static void on_after_map_paint(GdkFrameClock*, gpointer self);
  // Where a desktop tiles what is not of a fixed size (sway), the window takes a fixed size for
  // each map, and the page's minimum size again once the map's first frame is out.
  void hold_size_for_map(int width, int height);
  void end_size_hold();
  void apply_min_size();
  // The work area of the monitor the window is on (or of the primary one); false without any.
  bool work_area(GdkRectangle& area) const;
  // X11: moves the window back inside its work area as little as needed, for a size width x height.
  void keep_on_screen(int width, int height);
  static gboolean on_period_end(gpointer self);
  void apply_input_shape();
  // Sends deliveries to the page, or gathers them while the window is hidden (see HiddenDeliveries).
  void send(std::vector<PageEvents::Delivery> out);
  // Makes the calls into the page, with the period's timer running as long as the period does;
  // while a call is in the page the deliveries wait in the line (see DeliveryLine).
  void call_page(HiddenDeliveries::Calls calls);
  // Makes `call` in the page; its end hands on what waited meanwhile.
  void make_call(DeliveryLine::Call call);
  static void on_call_done(GObject* view, GAsyncResult* result, gpointer ticket);
  std::string title_text() const;
  // sway: moves the window shown again back to where it was hidden, once sway has it.
  void return_to_place();
  static gboolean on_place_timer(gpointer self);
  static constexpr guint kPlaceEveryMs = 40;
  static constexpr int kPlaceTries = 50;

  GtkApp& app_;
  WindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  gulong bridge_handler_ = 0;
  PageEvents events_;
  HiddenDeliveries hidden_;
  guint period_timer_ = 0;
  // Owned here alone: a call that ends after the window is gone finds it expired.
  std::shared_ptr<DeliveryLine> line_ = std::make_shared<DeliveryLine>();
  // sway: where the window floated when it was last hidden, until it is back there.
  std::optional<SwayPlace> hidden_at_;
  guint place_timer_ = 0;
  int place_tries_ = 0;
  std::string token_;
  GdkWindowState state_ = GdkWindowState(0);
  int last_width_ = 0, last_height_ = 0;      // as last reported to the page
  int wanted_width_ = 0, wanted_height_ = 0;  // as last asked for, for centring
  int min_width_ = 0, min_height_ = 0;        // as the page asked (0: none)
  // A fixed size is held for the map under way (see hold_size_for_map); the frame clock whose
  // paint ends it.
  bool size_held_ = false;
  GdkFrameClock* hold_clock_ = nullptr;
  gulong hold_paint_ = 0;
  bool mapped_once_ = false;
  // A size asked for while maximised, applied once the window is restored (0: none).
  int restore_width_ = 0, restore_height_ = 0;
  // The last primary press on the page, for start_dragging.
  bool have_press_ = false;
  int press_button_ = 1, press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  // The overlay's layer surface, where the compositor offers the layer shell.
  std::unique_ptr<LayerOverlay> layer_;
  std::unique_ptr<OverlayDrag> drag_;  // the overlay where it is an X11 window
};

}  // namespace kv::shell::gtk
