// The overlay window on the real GTK shell, for the GUI test: builds it from another thread
// (posted to the main thread), looks at it hidden, reveals it, looks again, and prints one line
//   OVERLAY {"built": {...}, "revealed": {...}}
// then exits. Runs under Xvfb without a window manager.
#include <gtk/gtk.h>

#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "live/overlay.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/windows/gtk_window.hpp"

using namespace kv;

namespace {

nlohmann::json describe(shell::gtk::GtkApp& app) {
  auto w = app.shell_window(std::string(live::kOverlayLabel));
  if (!w || !w->alive()) return nullptr;
  GtkWindow* g = w->gtk_window();
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(g, &x, &y);
  gtk_window_get_size(g, &width, &height);
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(g));
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  return {
      {"visible", w->is_visible()},
      {"title", gtk_window_get_title(g)},
      {"x", x},
      {"y", y},
      {"width", width},
      {"height", height},
      {"toplevel", gtk_window_get_window_type(g) == GTK_WINDOW_TOPLEVEL},
      {"decorated", bool(gtk_window_get_decorated(g))},
      {"skip_taskbar", bool(gtk_window_get_skip_taskbar_hint(g))},
      {"skip_pager", bool(gtk_window_get_skip_pager_hint(g))},
      {"focus_on_map", bool(gtk_window_get_focus_on_map(g))},
      {"rgba_visual", rgba == nullptr || gtk_widget_get_visual(GTK_WIDGET(g)) == rgba},
      {"windows", app.window_labels().size()},
  };
}

}  // namespace

int main() {
  shell::gtk::ShellConfig config;
  config.identifier = "io.orvanta.client.overlaytest";
  config.product_name = "Overlay test";
  config.main_window.label = "main";
  config.main_window.url = "index.html";
  config.main_window.visible = false;
  config.serve = [](std::string_view) -> Result<shell::gtk::ServedAsset> {
    return shell::gtk::ServedAsset{"<!doctype html><html><body></body></html>", "text/html"};
  };
  config.check_access = [](const std::string&, const std::string&, const std::string&, bool) -> Status {
    return fail("no commands here");
  };
  config.opener_scope = [](const std::string&) -> Status { return fail("no"); };
  config.http_scope = [](const std::string&) -> Status { return fail("no"); };

  shell::Hooks hooks;
  hooks.setup = [](shell::App& base) -> Status {
    auto& app = dynamic_cast<shell::gtk::GtkApp&>(base);
    // Like the runtime's start: from a thread that is not the main thread, twice.
    std::thread([&app] {
      live::open_overlay(app);
      live::open_overlay(app);
      app.run_on_main([&app] {
        auto report = std::make_shared<nlohmann::json>();
        (*report)["built"] = describe(app);
        std::thread([&app, report] {
          live::reveal_overlay(app);
          app.run_on_main([&app, report] {
            (*report)["revealed"] = describe(app);
            std::printf("OVERLAY %s\n", report->dump().c_str());
            std::fflush(stdout);
            app.exit(0);
          });
        }).detach();
      });
    }).detach();
    return ok();
  };
  auto app = shell::gtk::GtkAppBuilder().hooks(std::move(hooks)).build(std::move(config));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().chain().c_str());
    return 2;
  }
  (*app)->run();
}
