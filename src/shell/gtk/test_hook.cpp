#include "shell/gtk/test_hook.hpp"

#ifdef KV_TEST_HOOKS
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "shell/gtk/tray/context_menu.hpp"
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/windows/gtk_window.hpp"
#include "shell/gtk/test_holds.hpp"
#include "support/log.hpp"
#endif

namespace kv::shell::gtk {

#ifndef KV_TEST_HOOKS
void install_test_run_hooks(GtkApp&) {}
bool test_automation_requested() { return false; }
void install_test_automation(GtkApp&, WebKitWebContext*) {}
#else
namespace {
// KV_TEST_SCRIPT names a file holding the body of an async function. Once window `main` has
// loaded its page, the body runs in that page; the shell prints one line
//   KV_TEST_RESULT {"windows": {...as loaded...}, "result": <the body's answer>} (or "error")
// and exits with 0. The test command kv_test_emit {event, payload} emits an application event;
// kv_test_windows answers the windows as they are now; kv_test_mark {text} prints one line
//   KV_TEST_MARK <text>
// so that a test process can time what it does against the page script; kv_test_read {path}
// answers the text of a file the test writes (null while there is none), so that the test can
// tell the page script when to go on. The commands are there too for a WebDriver session
// (KV_TEST_WEBDRIVER=1).
constexpr const char* kScriptVariable = "KV_TEST_SCRIPT";

struct ScriptRun {
  GtkApp* app;
  std::string body;
  nlohmann::json windows;
  bool started = false;
};

// The event names the window's page listens to, each once, sorted.
nlohmann::json listened_events(GtkShellWindow& w) {
  std::set<std::string> names;
  for (const auto& l : w.listeners().all()) names.insert(l.event);
  return nlohmann::json(std::vector<std::string>(names.begin(), names.end()));
}

nlohmann::json describe_windows(GtkApp& app) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& label : app.window_labels()) {
    auto w = app.shell_window(label);
    if (!w || !w->alive()) continue;
    int width = 0, height = 0;
    gtk_window_get_size(w->gtk_window(), &width, &height);
    const char* uri = webkit_web_view_get_uri(w->web_view());
    out[label] = {{"width", width},
                  {"height", height},
                  {"decorated", bool(gtk_window_get_decorated(w->gtk_window()))},
                  {"visible", w->is_visible()},
                  {"uri", uri ? uri : ""},
                  {"listening", listened_events(*w)}};
  }
  return out;
}

void report(ScriptRun* run, const char* key, nlohmann::json value) {
  nlohmann::json line = {{"windows", run->windows}, {key, std::move(value)}};
  log::flush();
  std::printf("KV_TEST_RESULT %s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
  run->app->exit(0);
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<ScriptRun*>(data);
  GError* error = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!v) {
    std::string text = error ? error->message : "no result";
    if (error) g_error_free(error);
    return report(run, "error", text);
  }
  char* json = jsc_value_is_undefined(v) ? nullptr : jsc_value_to_json(v, 0);
  nlohmann::json value = json ? nlohmann::json::parse(json, nullptr, false) : nlohmann::json();
  g_free(json);
  g_object_unref(v);
  report(run, "result", std::move(value));
}

void on_main_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* run = static_cast<ScriptRun*>(data);
  if (event != WEBKIT_LOAD_FINISHED || run->started) return;
  run->started = true;
  run->windows = describe_windows(*run->app);
  webkit_web_view_call_async_javascript_function(view, run->body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_done, run);
}

// An automation session's browsing context is the page of window `main`, made at start.
WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
  auto main = static_cast<GtkApp*>(data)->shell_window("main");
  return main && main->alive() ? main->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kerbvane-desktop");
  webkit_application_info_set_version(info, 0, 1, 17);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), data);
}
}  // namespace

bool test_automation_requested() {
  const char* v = std::getenv("KV_TEST_WEBDRIVER");
  return v && std::string_view(v) == "1";
}

void install_test_automation(GtkApp& app, WebKitWebContext* context) {
  if (!test_automation_requested()) return;
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

void install_test_run_hooks(GtkApp& app) {
  // The test commands serve a page script and a WebDriver session alike.
  const char* path = std::getenv(kScriptVariable);
  const bool scripted = path && *path;
  if (!scripted && !test_automation_requested()) return;
  auto inner = app.hooks().command;
  app.set_command_hook([inner, &app](App& a, CommandCall call) {
    if (call.name == "kv_test_windows") {
      call.reply->resolve(nlohmann::ordered_json(describe_windows(app)));
      return true;
    }
    if (answer_hold_command(app, call)) return true;
    if (answer_context_menu_command(app, call)) return true;
    if (call.name == "kv_test_mark") {
      log::flush();
      std::printf("KV_TEST_MARK %s\n", call.args.value("text", std::string()).c_str());
      std::fflush(stdout);
      call.reply->resolve(nullptr);
      return true;
    }
    if (call.name == "kv_test_read") {
      std::ifstream in(call.args.value("path", std::string()), std::ios::binary);
      std::stringstream text;
      if (in) text << in.rdbuf();
      call.reply->resolve(in ? nlohmann::ordered_json(text.str()) : nlohmann::ordered_json(nullptr));
      return true;
    }
    if (call.name != "kv_test_emit") return inner ? inner(a, std::move(call)) : false;
    a.emit(call.args.value("event", std::string()),
           nlohmann::ordered_json(call.args.value("payload", nlohmann::json())));
    call.reply->resolve(nullptr);
    return true;
  });
  auto main = app.shell_window("main");
  if (!scripted || !main) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto* run = new ScriptRun{&app, ss.str(), {}, false};  // lives until the process ends
  g_signal_connect(main->web_view(), "load-changed", G_CALLBACK(on_main_loaded), run);
}
#endif

}  // namespace kv::shell::gtk
