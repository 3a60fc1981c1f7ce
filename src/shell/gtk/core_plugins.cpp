/*
 * Builds the shell's built-in window and event modules, each a name plus a map from command name
 * to a handler that takes the app and the page call. Window commands go through on_window, which
 * finds the target window from the `label` argument, runs the operation and turns its Result into
 * a resolve or reject of the call's reply. simple and sized wrap that for actions without a result
 * and for size setters. Event commands act on the calling window (call.window_label) and change
 * its listeners through add_listener and remove_listener.
 */
#include "shell/gtk/core_plugins.hpp"

#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/windows/gtk_window.hpp"
#include "shell/gtk/bridge/plugin_args.hpp"

namespace kv::shell::gtk {
namespace {

using WindowOp = std::function<Result<nlohmann::json>(GtkShellWindow&, const CommandCall&)>;

// The window named by `label`; null (and the call rejected) when there is none.
std::shared_ptr<GtkShellWindow> target(App& app, const CommandCall& call, const std::string& command) {
  // The label comes from the arguments, not from the caller's window, so a page can act on another
  // window.
  auto label = text_arg(call.args, "label", command);
  if (!label) {
    // The call is already rejected when null comes back, so callers only return and must not
    // answer the reply again.
    call.reply->reject(label.error().outer());
    return nullptr;
  }
  auto w = static_cast<GtkApp&>(app).shell_window(*label);
  // A window still in the map but no longer alive counts as missing.
  if (!w || !w->alive()) {
    call.reply->reject("window not found");
    return nullptr;
  }
  return w;
}

// A window operation on the window named by `label`.
PluginCommand on_window(std::string command, WindowOp op) {
  return [command = std::move(command), op = std::move(op)](App& app, const CommandCall& call) {
    auto w = target(app, call, command);
    if (!w) return;
    auto r = op(*w, call);
    // Exactly one of resolve or reject runs per call.
    if (r) call.reply->resolve(std::move(*r));
    else call.reply->reject(r.error().outer());
  };
}

template <class F>
PluginCommand simple(std::string command, F f) {
  // f is copied into the operation; commands built here always answer null.
  return on_window(std::move(command), [f](GtkShellWindow& w, const CommandCall&) -> Result<nlohmann::json> {
    f(w);
    return nlohmann::json(nullptr);
  });
}

PluginCommand sized(std::string command, void (GtkShellWindow::*set)(int, int)) {
  // command is copied into on_window and captured again so that a size error can name it.
  return on_window(command, [command, set](GtkShellWindow& w, const CommandCall& call) -> Result<nlohmann::json> {
    auto s = size_arg(call.args, "value", command);
    // The size_arg failure passes through unchanged; on_window rejects with its outer text.
    if (!s) return fail(s.error());
    (w.*set)(s->width, s->height);
    return nlohmann::json(nullptr);
  });
}
}  // namespace

Plugin window_module() {
  Plugin p{"window", nullptr, {}};
  p.commands["is_maximized"] = on_window(
      "is_maximized",
      [](GtkShellWindow& w, const CommandCall&) -> Result<nlohmann::json> { return nlohmann::json(w.is_maximized()); });
  // Where the desktop has no such state (sway), the page leaves out the button that asks for it.
  p.commands["is_minimizable"] = on_window(
      "is_minimizable",
      [](GtkShellWindow& w, const CommandCall&) -> Result<nlohmann::json> { return nlohmann::json(w.can_minimize()); });
  p.commands["is_maximizable"] = on_window(
      "is_maximizable",
      [](GtkShellWindow& w, const CommandCall&) -> Result<nlohmann::json> { return nlohmann::json(w.can_maximize()); });
  p.commands["minimize"] = simple("minimize", [](GtkShellWindow& w) { w.minimize(); });
  p.commands["unmaximize"] = simple("unmaximize", [](GtkShellWindow& w) { w.unmaximize(); });
  p.commands["toggle_maximize"] = simple("toggle_maximize", [](GtkShellWindow& w) {
    // The state is read at call time: a maximized window is unmaximized, and any other window is
    // maximized.
    if (w.is_maximized()) w.unmaximize();
    else w.maximize();
  });
  p.commands["center"] = simple("center", [](GtkShellWindow& w) { w.center(); });
  p.commands["show"] = simple("show", [](GtkShellWindow& w) { w.show(); });
  p.commands["hide"] = simple("hide", [](GtkShellWindow& w) { w.hide(); });
  p.commands["start_dragging"] = simple("start_dragging", [](GtkShellWindow& w) { w.start_dragging(); });
  p.commands["set_size"] = sized("set_size", &GtkShellWindow::set_size);
  p.commands["set_min_size"] = sized("set_min_size", &GtkShellWindow::set_min_size);
  // A close request: the window-event hook decides whether the window goes.
  p.commands["close"] = [](App& app, const CommandCall& call) {
    auto w = target(app, call, "close");
    if (!w) return;
    call.reply->resolve(nullptr);  // answered first: the page may be gone afterwards
    // request_close may destroy the window, so nothing runs after it.
    static_cast<GtkApp&>(app).request_close(*w);
  };
  return p;
}

Plugin event_module() {
  Plugin p{"event", nullptr, {}};
  p.commands["listen"] = [](App& app, const CommandCall& call) {
    auto& gapp = static_cast<GtkApp&>(app);
    // listen uses the calling window, not a label argument.
    auto w = gapp.shell_window(call.window_label);
    if (!w) return call.reply->reject("window not found");
    // The id comes from the app-wide counter, so listener ids also differ across windows.
    auto l = EventListeners::parse(call.args, gapp.next_event_id());
    if (!l) return call.reply->reject(l.error().outer());
    long id = l->id;
    // The reply goes out before add_listener, which may send held events to the page.
    call.reply->resolve(id);
    w->add_listener(std::move(*l));
  };
  p.commands["unlisten"] = [](App& app, const CommandCall& call) {
    auto& gapp = static_cast<GtkApp&>(app);
    auto w = gapp.shell_window(call.window_label);
    if (!w) return call.reply->reject("window not found");
    auto ev = text_arg(call.args, "event", "unlisten");
    if (!ev) return call.reply->reject(ev.error().outer());
    auto id = call.args.find("eventId");
    // Only integer JSON numbers are accepted; 3.0 is a float in nlohmann::json and is rejected.
    if (id == call.args.end() || !id->is_number_integer())
      return call.reply->reject(invalid_arg("eventId", "unlisten", "expected an integer"));
    w->remove_listener(*ev, id->get<long>());  // unknown ids are already gone: nothing to do
    call.reply->resolve(nullptr);
  };
  return p;
}

}  // namespace kv::shell::gtk
