#include "live/overlay.hpp"

#include <functional>
#include <string>

#include "live/status.hpp"
#include "shell/app.hpp"
#include "support/log.hpp"

namespace kv::live {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib::live::runtime";
const std::string kLabel{kOverlayLabel};

// Window calls belong on the main thread; when it takes no more work the window is skipped.
void post_window_work(shell::App& app, std::function<void()> work) {
  if (!app.run_on_main(std::move(work)))
    log::warn(kTarget, "live overlay window: {}", "the main loop takes no more work");
}
}  // namespace

shell::WindowOptions overlay_window_options() {
  shell::WindowOptions o;
  o.label = kLabel;
  o.url = "overlay.html";
  o.title = "Live Coach";
  o.width = 460;
  o.height = 112;
  o.x = 24;
  o.y = 24;
  o.center = false;
  o.resizable = false;
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.shadow = false;
  // Built hidden (the builder hides it at once in any case) and never taking focus from the game.
  o.visible = false;
  o.focus = false;
  // The page hides the window as it starts and only then listens; a hint sent while it loads
  // (the first one comes right after the window is built) waits for it instead of being lost.
  o.awaited_events = {std::string(kLiveStatusEvent), std::string(kLiveHintEvent)};
  return o;
}

Status build_overlay_window(shell::App& app) {
  if (auto w = app.window(kLabel)) {
    w->set_always_on_top(true);
    return ok();
  }
  auto built = app.create_window(overlay_window_options());
  if (!built) return fail(built.error());
  (*built)->hide();
  return ok();
}

void open_overlay_on_main(shell::App& app) {
  if (Status s = build_overlay_window(app); !s) log::warn(kTarget, "live overlay window: {}", s.error().chain());
}

void open_overlay(shell::App& app) {
  post_window_work(app, [&app] { open_overlay_on_main(app); });
}

void close_overlay(shell::App& app) {
  post_window_work(app, [&app] {
    if (auto w = app.window(kLabel)) w->hide();
  });
}

void reveal_overlay(shell::App& app) {
  post_window_work(app, [&app] {
    auto w = app.window(kLabel);
    if (!w) {
      // A failed build is not logged here: the hint goes out all the same.
      if (!build_overlay_window(app)) return;
      w = app.window(kLabel);
      if (!w) return;
    }
    w->set_ignore_cursor_events(false);
    w->set_always_on_top(true);
    w->show();
  });
}

}  // namespace kv::live
