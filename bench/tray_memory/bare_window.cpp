// The reference of the tray memory benchmark: a bare WebKitGTK window, small and transparent,
// showing one line of text, with persistent website data under $XDG_DATA_HOME as the program
// keeps it. Prints "BARE_WINDOW_DRAWN" once the line has been painted, then runs until killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body style=\"margin:0;background:transparent;color:#fff;"
    "font:14px sans-serif\">One line of text.</body></html>";

// The page's second animation frame after its load: by then the line has been painted.
constexpr const char* kAfterPaint =
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(v);
  if (error) {
    std::fprintf(stderr, "bare window: %s\n", error->message);
    g_error_free(error);
    return;
  }
  std::printf("BARE_WINDOW_DRAWN\n");
  std::fflush(stdout);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(view, kAfterPaint, -1, nullptr, nullptr, nullptr, nullptr, on_painted,
                                                 nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string base = std::string(g_get_user_data_dir()) + "/bare-window";
  const std::string cache = std::string(g_get_user_cache_dir()) + "/bare-window";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 40);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) gtk_widget_set_visual(window, v);
  gtk_widget_set_app_paintable(window, TRUE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
