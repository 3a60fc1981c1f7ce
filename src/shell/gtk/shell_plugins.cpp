// The shell's plugins as the builder takes them: notification, http, dialog and opener.
#include "shell/gtk/gtk_app.hpp"
#include "shell/gtk/gtk_facilities.hpp"
#include "shell/gtk/windows/gtk_window.hpp"
#include "shell/gtk/bridge/plugin_args.hpp"

namespace kv::shell::gtk {

Plugin notification_plugin(std::function<std::unique_ptr<Notifier>()> make_notifier) {
  // Pages send no notifications; the core shows them through App::notifier().
  return Plugin{"notification",
                [make = std::move(make_notifier)](App& app) {
                  // Assumes the App is a GtkApp. The notifier is created each time this setup step
                  // runs, not when the plugin is built.
                  static_cast<GtkApp&>(app).set_notifier(make());
                  return ok();
                },
                {}};
}

Plugin http_plugin() {
  Plugin p{"http", nullptr, {}};
  // Reads clientConfig.url first, then a top-level url. If neither is a string, an empty url goes
  // to the scope check.
  p.commands["fetch"] = [](App& app, const CommandCall& call) {
    std::string url;
    if (auto c = call.args.find("clientConfig"); c != call.args.end() && c->is_object() && (*c)["url"].is_string())
      url = (*c)["url"].get<std::string>();
    else if (auto u = call.args.find("url"); u != call.args.end() && u->is_string()) url = u->get<std::string>();
    const auto& scope = static_cast<GtkApp&>(app).config().http_scope;
    // Without a configured scope, every address is refused.
    Status allowed = scope ? scope(url) : fail("url not allowed on the configured scope: " + url);
    // The page receives the scope's refusal text. An allowed address is still rejected below, so
    // this command never fetches anything.
    if (!allowed) return call.reply->reject(allowed.error().outer());
    // All traffic of the pages goes through the core's commands; the shell carries no client.
    call.reply->reject("Command plugin:http|fetch is not available in this program");
  };
  return p;
}

Plugin dialog_plugin() {
  Plugin p{"dialog", nullptr, {}};
  p.commands["open"] = [](App& app, const CommandCall& call) {
    auto& gapp = static_cast<GtkApp&>(app);
    // A missing options value becomes an empty object, which then fails the directory check.
    nlohmann::json options = call.args.value("options", nlohmann::json::object());
    if (!options.is_object()) return call.reply->reject(invalid_arg("options", "open", "expected an object"));
    // Only a pick of a single folder is served: directory must be true and multiple false or
    // absent. Anything else is rejected before a dialog opens.
    if (!options.value("directory", false) || options.value("multiple", false))
      return call.reply->reject("plugin:dialog|open picks one folder here: set `directory` and leave `multiple` off");
    std::string title = options.value("title", std::string());
    auto w = gapp.shell_window(call.window_label);
    // The parent is set on the shared GtkDialogs just before each call, because pick_folder reads
    // it when building the dialog. A label with no window gives a dialog with no parent that is
    // not modal.
    gapp.gtk_dialogs().set_parent(w ? w->gtk_window() : nullptr);
    // The reply is copied into the callback so it outlives this call. The page gets the folder's
    // path, or null when the pick is cancelled.
    auto reply = call.reply;
    gapp.dialogs().pick_folder(title, [reply](std::optional<std::string> folder) {
      if (folder) reply->resolve(*folder);
      else reply->resolve(nullptr);
    });
  };
  p.commands["message"] = [](App& app, const CommandCall& call) {
    auto& gapp = static_cast<GtkApp&>(app);
    auto text = text_arg(call.args, "message", "message");
    if (!text) return call.reply->reject(text.error().outer());
    // A title or kind that is missing or not a string becomes empty. message then uses the default
    // title and shows an information box.
    std::string title = call.args.value("title", nlohmann::json()).is_string() ? call.args["title"].get<std::string>()
                                                                               : "";
    std::string kind = call.args.value("kind", nlohmann::json()).is_string() ? call.args["kind"].get<std::string>()
                                                                             : "";
    // Lower-cased so that "Error" or "WARNING" still picks the matching box type.
    for (auto& c : kind) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto w = gapp.shell_window(call.window_label);
    gapp.gtk_dialogs().set_parent(w ? w->gtk_window() : nullptr);
    gapp.dialogs().message(title, *text, kind);
    call.reply->resolve(nullptr);  // the box is not modal: the page goes on at once
  };
  return p;
}

Plugin opener_plugin() {
  Plugin p{"opener", nullptr, {}};
  p.commands["open_url"] = [](App& app, const CommandCall& call) {
    auto& gapp = static_cast<GtkApp&>(app);
    auto url = text_arg(call.args, "url", "open_url");
    if (!url) return call.reply->reject(url.error().outer());
    const auto& scope = gapp.config().opener_scope;
    // Without a scope function, every URL is refused. A refusal from the scope, or a failure from
    // the opener, reaches the page as the rejection text.
    Status allowed = scope ? scope(*url) : fail("Not allowed to open url " + *url);
    if (!allowed) return call.reply->reject(allowed.error().outer());
    if (Status s = app.opener().open_url(*url); !s) return call.reply->reject(s.error().outer());
    call.reply->resolve(nullptr);
  };
  return p;
}

}  // namespace kv::shell::gtk
