#include "window_events/main_window.hpp"

#include <algorithm>

#include "support/log.hpp"

namespace kv {
namespace {
constexpr std::string_view kTarget = "orvanta_client_lib";

// A failed step must not keep the next one from being tried.
template <class F>
void attempt(F f) {
  try {
    f();
  } catch (...) {
  }
}
}  // namespace

void show_main_window(shell::App& app) {
  auto w = app.window(std::string(kMainWindowLabel));
  if (!w) return;
  attempt([&] { w->show(); });
  attempt([&] { w->unminimize(); });
  attempt([&] { w->set_focus(); });
}

bool is_quit_request(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kQuitArgument) != args.end();
}

void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  // The user's way out where no tray icon is seen: the launcher's Quit reaches us here.
  if (is_quit_request(args)) {
    log::info(kTarget, "Quit requested by a later launch");
    app.exit(0);
    return;
  }
  log::info(kTarget, "Second instance blocked; focusing main window");
  show_main_window(app);
}

}  // namespace kv
